/*
 * Runs the real controller on its own thread against a scripted device and checks what comes out:
 * the ready reply, status and notice events, and landed takes. Each test starts a Controller,
 * waits for the reply, pushes samples or commands and waits for `done` before it compares final
 * results. Samples are interleaved, and the expected times imply 1000 frames a second: the app
 * source is stereo, so 1000 samples are 0.5 s, while 1000 input samples are 1 s.
 */
#include "capture/capture_controller.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/capture_fixture.hpp"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

records::TakeOptions options(bool start_on_sound, std::optional<float> stop_after = std::nullopt) {
    records::TakeOptions o;
    o.start_on_sound = start_on_sound;
    o.stop_after = stop_after;
    // -20 dB is an amplitude of 0.1, so the pushed 0.5, about -6 dB, counts as sound and 0.0 as
    // silence.
    o.threshold_db = -20.0f;
    return o;
}

records::SourceSpec app_source() {
    records::SourceSpec s;
    s.kind = records::SourceSpec::Kind::kApp;
    s.pid = 42;
    s.name = "Player";
    return s;
}

records::SourceSpec input_source() {
    records::SourceSpec s;
    s.kind = records::SourceSpec::Kind::kInput;
    // Notices name this input by the part in parentheses, "USB Audio".
    s.device = "Mic (USB Audio)";
    return s;
}

// One controller on its own thread, driven by the test.
struct Controller {
    testing::TakesFixture fx;
    std::shared_ptr<testing::ScriptedDevice> device = std::make_shared<testing::ScriptedDevice>();
    // Guards `landed`, which the lander fills while the test may be counting.
    std::mutex landed_mu;
    std::vector<std::pair<FinishedTake, bool>> landed;
    base::Sender<CaptureCommand> commands;
    base::Receiver<ReadyReply> ready;
    base::Receiver<std::monostate> done;
    std::thread thread;

    void start(records::SourceSpec spec, records::TakeOptions opts) {
        auto [ctx, crx] = base::make_channel<CaptureCommand>();
        // One slot is enough here and for `done`: each channel carries a single message, so the
        // controller never waits for the test to read it.
        auto [rtx, rrx] = base::make_channel<ReadyReply>(1);
        auto [dtx, drx] = base::make_channel<std::monostate>(1);
        commands = std::move(ctx);
        ready = std::move(rrx);
        done = std::move(drx);
        ControllerStart s{std::move(rtx),
                          std::move(crx),
                          fx.context(),
                          std::move(spec),
                          opts,
                          device,
                          nullptr,
                          [this](FinishedTake t, bool inline_landing) {
                              // The lander holds `this`, so a Controller must stay in place until
                              // its thread has been joined.
                              std::lock_guard lock(landed_mu);
                              landed.emplace_back(std::move(t), inline_landing);
                          }};
        // Mutable, because the body moves both captures on into capture_thread_main.
        thread = std::thread([s = std::move(s), d = std::move(dtx)]() mutable {
            capture_thread_main(std::move(s), std::move(d));
        });
    }
    ~Controller() {
        // Closing the command channel is taken as Stop. Without it, a test that fails early would
        // leave the controller running and the join below would never return.
        commands = {};
        if (thread.joinable())
            thread.join();
    }
    ReadyReply wait_ready() {
        auto r = ready.recv_timeout(5s);
        EXPECT_TRUE(r);
        // A missing reply turns into a notice, so a test that expects an armed source, which is an
        // empty reply, fails here instead of going on.
        return r ? *r : ReadyReply(ArmNotice{"no reply", std::nullopt});
    }
    bool wait_done() { return done.recv_timeout(10s).has_value(); }
    void push(std::size_t samples, float value) {
        // Cut into pieces of at most 500 values, as a device would deliver them: 12340 gives 24
        // full pieces and one of 340. The even size keeps stereo frames whole.
        for (std::size_t at = 0; at < samples; at += 500)
            device->source->push(
                std::vector<float>(std::min<std::size_t>(500, samples - at), value));
    }
    bool wait_for_status(const std::string& needle) {
        for (int i = 0; i < 500; ++i) {
            // Searches every status sent so far, so one that came before the call counts too. The
            // 500 rounds of 10 ms give up after about 5 s.
            for (const std::string& p : fx.events.payloads("take-status"))
                if (p.find(needle) != std::string::npos)
                    return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::size_t landed_count() {
        std::lock_guard lock(landed_mu);
        return landed.size();
    }
};

TEST(CaptureController, AnInputThatIsNotConnectedIsRefusedWithoutStatus) {
    Controller c;
    records::SourceSpec spec = input_source();
    spec.device = "Other (USB)";
    c.start(spec, options(true));
    ReadyReply reply = c.wait_ready();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->message, "Other (USB) isn't connected.");
    EXPECT_TRUE(c.wait_done());
    // The source is refused while opening, before there is a session to report on.
    EXPECT_TRUE(c.fx.events.all().empty());
}

TEST(CaptureController, ATakeOnSoundEndsOnSilenceAndTheControllerWithIt) {
    Controller c;
    c.start(app_source(), options(true, 0.05f));
    ASSERT_FALSE(c.wait_ready());
    c.push(200, 0.0f);  // stereo: 100 frames
    c.push(600, 0.5f);
    // These 100 silent frames last 0.1 s, longer than the stop_after of 0.05 s, so the take ends
    // with no command sent.
    c.push(200, 0.0f);
    ASSERT_TRUE(c.wait_done());
    ASSERT_EQ(c.landed_count(), 1u);
    EXPECT_TRUE(c.landed[0].second);  // landed before the controller ended
    EXPECT_EQ(c.landed[0].first.label, "Player");
    EXPECT_EQ(c.fx.dot_calls(), (std::vector<bool>{true, false}));
    EXPECT_EQ(c.device->source->released, 1);
    const auto statuses = c.fx.events.payloads("take-status");
    // How many statuses come in between depends on timing; only the last one, sent as the
    // controller ends, is certain.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_NE(statuses.back().find("\"state\":\"idle\""), std::string::npos);
    EXPECT_NE(statuses.back().find("\"takes\":1"), std::string::npos);
}

TEST(CaptureController, StopWritesTheWaitingBuffersAndLandsTheTake) {
    Controller c;
    c.start(app_source(), options(false));  // recording at once, no pre-roll
    ASSERT_FALSE(c.wait_ready());
    c.push(2000, 0.5f);
    // Some of the four buffers may still be waiting when this is read. The file must hold all 2000
    // samples even so.
    c.commands.send(Stop{});
    ASSERT_TRUE(c.wait_done());
    ASSERT_EQ(c.landed_count(), 1u);
    auto reader = WavReader::open(c.landed[0].first.path);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->samples(), 2000u);
    std::size_t idle = 0;
    for (const std::string& p : c.fx.events.payloads("take-status"))
        idle += p.find("\"state\":\"idle\"") != std::string::npos;
    EXPECT_EQ(idle, 2u);  // one as the take ends, one as the controller ends
}

TEST(CaptureController, AnUnpluggedInputEndsTheTakeAndKeepsWhatCame) {
    Controller c;
    c.start(input_source(), options(false));
    ASSERT_FALSE(c.wait_ready());
    c.push(12340, 0.5f);
    // Seeing 12.34 proves that all 12340 samples were processed before the source is lost, which
    // makes the kept length in the notice certain; it is printed with one decimal as 12.3.
    ASSERT_TRUE(c.wait_for_status("\"seconds\":12.34"));
    // Not the word "disconnected", yet the notice says so: for an input the reason isn't looked
    // at.
    c.device->source->lose("gone");
    ASSERT_TRUE(c.wait_done());
    EXPECT_EQ(c.fx.events.payloads("take-notice"),
              std::vector<std::string>{"{\"message\":\"USB Audio was disconnected. Kept the first "
                                       "12.3 s.\",\"tone\":\"error\",\"settings\":null}"});
    EXPECT_EQ(c.landed_count(), 1u);
    EXPECT_EQ(c.fx.dot_calls(), (std::vector<bool>{true, false}));
}

TEST(CaptureController, ACaptureThatVanishesIsALostSourceEvenWithoutAReason) {
    struct Case {
        bool recording;
        std::optional<std::string> reason;
        std::string notice;
    };
    // The first case loses the source while armed: there is no take, so the notice has no "Kept"
    // sentence and nothing lands. The second leaves the reason out, which must still end the take
    // and read as "stopped".
    for (const Case& k :
         {Case{false, "stopped", "Player stopped."},
          Case{true, std::nullopt, "Player stopped. Kept the first 0.5 s."},
          Case{true, "disconnected", "Player was disconnected. Kept the first 0.5 s."}}) {
        Controller c;
        c.start(app_source(), options(!k.recording));
        ASSERT_FALSE(c.wait_ready());
        // Silence will do, as the recording cases start at once and have no stop_after that could
        // end them. It makes 500 stereo frames, the 0.5 s waited for below.
        c.push(1000, 0.0f);
        if (k.recording)
            ASSERT_TRUE(c.wait_for_status("\"seconds\":0.5"));
        else
            ASSERT_TRUE(c.wait_for_status("\"state\":\"armed\""));
        c.device->source->lose(k.reason);
        ASSERT_TRUE(c.wait_done());
        EXPECT_EQ(c.fx.events.payloads("take-notice"),
                  std::vector<std::string>{"{\"message\":\"" + k.notice
                                           + "\",\"tone\":\"error\",\"settings\":null}"});
        EXPECT_EQ(c.landed_count(), k.recording ? 1u : 0u);
        // The recording state goes off with the take.
        const std::vector<bool> dots = c.fx.dot_calls();
        // The armed case never starts recording, so its list may be empty.
        EXPECT_TRUE(dots.empty() || dots.back() == false);
    }
}

TEST(CaptureController, RecordNowAndOptionsThatTurnStartOnSoundOff) {
    Controller c;
    c.start(app_source(), options(true));
    ASSERT_FALSE(c.wait_ready());
    c.push(200, 0.0f);
    ASSERT_TRUE(c.wait_for_status("\"state\":\"armed\""));
    c.commands.send(RecordNow{});  // below the threshold, still starts
    ASSERT_TRUE(c.wait_for_status("\"state\":\"recording\""));
    c.commands.send(RecordNow{});  // ignored while recording
    c.commands.send(Stop{});
    ASSERT_TRUE(c.wait_done());
    // A single take shows that the second RecordNow neither split the recording nor began another.
    EXPECT_EQ(c.landed_count(), 1u);

    Controller d;
    d.start(app_source(), options(true));
    ASSERT_FALSE(d.wait_ready());
    // Turning start_on_sound off while armed starts the take at once, so the silence pushed next
    // is recorded.
    d.commands.send(SetOptions{options(false)});
    d.push(200, 0.0f);
    ASSERT_TRUE(d.wait_for_status("\"state\":\"recording\""));
    d.commands = {};  // the arming side is gone: taken as Stop
    ASSERT_TRUE(d.wait_done());
    EXPECT_EQ(d.landed_count(), 1u);
}

}  // namespace
}  // namespace vesk::capture
