/*
 * Runs the capture and record-by-sound commands by name against a scripted device, which takes
 * pushed samples and counts how often its source is opened and released. The fixture puts the
 * device, the link and short waits into the AppState before each test. The tests then check both
 * the JSON answers and what is left in the capture slot.
 */
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "shell/emitters.hpp"
#include "test_support/capture_fixture.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

using namespace std::chrono_literals;

// Keeps the names of emitted events and drops their payloads; `mu` guards the list while emit adds
// to it. run_on_main calls the function at once on the calling thread, and asking for the desktop
// aborts the test program.
class EventHost : public shell::Host {
  public:
    void emit(std::string_view name, std::string) override {
        std::lock_guard lock(mu);
        names.emplace_back(name);
    }
    void request_exit(int) override {}
    void run_on_main(std::function<void()> f) override { f(); }
    shell::Desktop& desktop() override { std::abort(); }
    std::mutex mu;
    std::vector<std::string> names;
};

// The take controller over a scripted capture device.
class CaptureCommands : public testing::EditFixture {
  protected:
    void SetUp() override {
        // The base runs first because state_ is inherited from it.
        EditFixture::SetUp();
        state_->capture_device = device_;
        state_->link = link_;
        state_->capture_waits = {1000ms, 2000ms, 5000ms};
    }
    // Stops a controller that a test left armed while the device, host and link still exist.
    // Stopping an empty slot does no harm.
    void TearDown() override { capture::stop_capture(*state_->capture, 5s); }

    std::shared_ptr<capture::testing::ScriptedDevice> device_ =
        std::make_shared<capture::testing::ScriptedDevice>();
    // Must be declared before link_, whose initializer takes it.
    EventHost host_;
    std::shared_ptr<shell::HostLink> link_ = std::make_shared<shell::HostLink>(host_);
};

// Two keys are sent as explicit nulls, so the option reader has to accept null for them.
const nlohmann::json kOptions = {{"startOnSound", true},
                                 {"stopAfter", nullptr},
                                 {"keepGoing", true},
                                 {"thresholdDb", nullptr},
                                 {"utcOffset", 0}};

std::string arm_args(const std::string& device) {
    nlohmann::json source = {{"kind", "input"}, {"device", device}, {"channels", {1}}};
    return nlohmann::json{{"source", source}, {"options", kOptions}}.dump();
}

TEST_F(CaptureCommands, NothingArmedAnswersNullAndArmingTheSameInputStartsOneController) {
    EXPECT_TRUE(ok("record_take_now", "{}").is_null());
    EXPECT_TRUE(ok("set_take_options", nlohmann::json{{"options", kOptions}}.dump()).is_null());
    EXPECT_TRUE(ok("stop_take", "{}").is_null());

    EXPECT_TRUE(ok("arm_take", arm_args("Mic (USB Audio)")).is_null());
    EXPECT_TRUE(ok("arm_take", arm_args("Mic (USB Audio)")).is_null());
    // Arming the same input again keeps the running controller: two calls, one open.
    EXPECT_EQ(device_->source->opened, 1);
    EXPECT_TRUE(state_->capture->handle.has_value());

    // Another device that isn't there: the old controller stops, the answer is a notice.
    const auto notice = ok("arm_take", arm_args("Gone"));
    EXPECT_TRUE(notice.at("message").is_string()) << notice.dump();
    EXPECT_EQ(device_->source->released, 1);
    // The failed switch leaves the slot empty, so the next arm_take starts from nothing.
    EXPECT_FALSE(state_->capture->handle.has_value());

    EXPECT_TRUE(ok("arm_take", arm_args("Mic (USB Audio)")).is_null());
    EXPECT_TRUE(ok("stop_take", "{}").is_null());
    EXPECT_FALSE(state_->capture->handle.has_value());
    // One release came from the switch to "Gone", the second from stop_take.
    EXPECT_EQ(device_->source->released, 2);

    const auto sources = ok("record_sources", "{}");
    EXPECT_EQ(sources.at("inputs").at(0).at("name"), "Mic (USB Audio)");
}

// Record-by-sound over the same device's default input.
TEST_F(CaptureCommands, FindByRecordingAnalysesWhatItHeardAndKeepsIt) {
    const std::string search = R"({"aspect": "overall", "sourceId": null, "limit": 40})";
    // Nothing is kept or running yet: searching and stopping fail with their own sentences, while
    // cancelling is accepted.
    EXPECT_EQ(fails("similar_to_recording", search), "Record a sound first");
    EXPECT_EQ(fails("stop_recording", search), "Nothing is being recorded");
    EXPECT_TRUE(ok("cancel_recording", "{}").is_null());

    // Set before recording starts; at this rate the 1600 zero samples below are 0.1 s of silence.
    device_->rate = 16000;
    EXPECT_TRUE(ok("start_recording", "{}").is_null());
    EXPECT_TRUE(device_->source->push(std::vector<float>(1600, 0.0f)));
    // rfind from position 0 returns 0 only if the text begins with the sentence, so whatever
    // follows it is left unchecked.
    EXPECT_EQ(
        fails("stop_recording", search).rfind("Brimloft Rururazer couldn't hear anything.", 0), 0u);
    // The silent recording was not kept for later searches.
    EXPECT_EQ(fails("similar_to_recording", search), "Record a sound first");

    // One second of a 440 Hz sine with a peak of 0.5, loud enough to be analysed.
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    EXPECT_TRUE(ok("start_recording", "{}").is_null());
    EXPECT_TRUE(device_->source->push(tone));
    const auto found = ok("stop_recording", search);
    EXPECT_TRUE(found.at("target").is_null()) << found.dump();
    EXPECT_TRUE(found.contains("items"));
    // The kept recording gives the same answer for the same search without recording again.
    EXPECT_EQ(ok("similar_to_recording", search).dump(), found.dump());
}

}  // namespace
}  // namespace vesk::commands
