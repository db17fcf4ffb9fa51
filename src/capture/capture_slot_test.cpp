/*
 * Runs the slot against a scripted device and real controller threads, judging the outcome by how
 * often the device's source was opened and released. The cases cover arming the same and another
 * source, a device that never replies, commands to an empty slot, and a controller that ends by
 * itself.
 */
#include "capture/capture_slot.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/capture_fixture.hpp"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

records::SourceSpec app(std::uint32_t pid, std::string name) {
    records::SourceSpec s;
    s.kind = records::SourceSpec::Kind::kApp;
    s.pid = pid;
    s.name = std::move(name);
    return s;
}

// One slot with its fixture and device. The destructor stops a controller left by a test before
// the members it may be using are destroyed.
struct Slot {
    testing::TakesFixture fx;
    std::shared_ptr<testing::ScriptedDevice> device = std::make_shared<testing::ScriptedDevice>();
    CaptureSlot slot;
    CaptureEnvironment env{device, nullptr, [](FinishedTake, bool) {}, {}};
    ~Slot() { stop_capture(slot, 5s); }
};

records::TakeOptions armed_options() {
    records::TakeOptions o;
    o.start_on_sound = true;
    return o;
}

TEST(CaptureSlot, ArmingTheArmedSourceOnlyHandsItTheOptions) {
    Slot s;
    EXPECT_FALSE(arm_capture(s.slot, app(7, "Player"), armed_options(), s.fx.context(), s.env));
    EXPECT_FALSE(arm_capture(s.slot, app(7, "Player"), armed_options(), s.fx.context(), s.env));
    // Still one opening after two arms: the second took the path that only sends SetOptions.
    EXPECT_EQ(s.device->source->opened, 1);
    // The same pid under another name is another source.
    EXPECT_FALSE(arm_capture(s.slot, app(7, "Other"), armed_options(), s.fx.context(), s.env));
    EXPECT_EQ(s.device->source->opened, 2);
    // The old source was released while the second one was being armed, since arm_capture waits
    // for the old controller's done message.
    EXPECT_EQ(s.device->source->released, 1);
    stop_capture(s.slot, 5s);
    EXPECT_EQ(s.device->source->released, 2);
    EXPECT_FALSE(s.slot.handle);
}

TEST(CaptureSlot, AControllerThatNeverReportsIsGivenUp) {
    Slot s;
    s.device->never_reply = true;
    // Shortened from the default 10 s, which the test would otherwise sit through.
    s.env.waits.ready = 100ms;
    auto notice = arm_capture(s.slot, app(7, "Player"), armed_options(), s.fx.context(), s.env);
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, (ArmNotice{"The audio device didn't respond.", std::nullopt}));
    EXPECT_FALSE(s.slot.handle);
}

TEST(CaptureSlot, AnEmptySlotIgnoresCommandsAndAFinishedControllerIsReplaced) {
    Slot s;
    capture_record_now(s.slot);
    capture_set_options(s.slot, {});
    stop_capture(s.slot, 1s);
    EXPECT_FALSE(s.slot.handle);

    ASSERT_FALSE(arm_capture(s.slot, app(7, "Player"), armed_options(), s.fx.context(), s.env));
    s.device->source->lose("stopped");  // the controller ends by itself
    // Wait until the controller has gone: its done message came and its sender went.
    bool gone = false;
    // At most 500 polls of 10 ms, about 5 s. The first successful try_recv may just take the done
    // message, so only Disconnected counts as gone. Arming before that could find the controller
    // still running and send it options, leaving `opened` at 1.
    for (int i = 0; i < 500 && !gone; ++i) {
        std::lock_guard lock(s.slot.mutex);
        auto done = s.slot.handle->done.try_recv();
        gone = !done && done.error() == base::RecvError::Disconnected;
        if (!gone)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(gone);
    ASSERT_FALSE(arm_capture(s.slot, app(7, "Player"), armed_options(), s.fx.context(), s.env));
    EXPECT_EQ(s.device->source->opened, 2);
}

}  // namespace
}  // namespace vesk::capture
