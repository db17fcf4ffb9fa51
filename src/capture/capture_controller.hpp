#pragma once

// The thread "vesk-capture": while a take source is armed it owns it. It opens the
// source, answers the arming with success or an ArmNotice, runs the take logic on every
// captured buffer, reads the take commands, sends "take-status" at most every 33 ms,
// and ends the capture on Stop, on a write failure, when a take ends without keepGoing,
// or when the source goes away (a running take is then landed and the recording state
// goes off, also when the capture side simply disappeared).

#include <memory>
#include <optional>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "capture/capture_device.hpp"
#include "capture/take_session.hpp"
#include "records/capture.hpp"

namespace vesk::capture {

struct SetOptions {
    records::TakeOptions options;
};
struct RecordNow {};
struct Stop {};
using CaptureCommand = std::variant<SetOptions, RecordNow, Stop>;

// One reply per arming: none when the source is armed, else why not.
using ReadyReply = std::optional<ArmNotice>;

struct ControllerStart {
    base::Sender<ReadyReply> ready;
    base::Receiver<CaptureCommand> commands;
    TakeContext context;
    records::SourceSpec spec;
    records::TakeOptions options;
    std::shared_ptr<CaptureDevice> device;
    base::Clock* clock = nullptr;  // the system clock when null
    TakeLander lander = default_take_lander();
};

void capture_controller(ControllerStart start);

// The thread body: the controller, then one message on `done`.
void capture_thread_main(ControllerStart start, base::Sender<std::monostate> done);

}  // namespace vesk::capture
