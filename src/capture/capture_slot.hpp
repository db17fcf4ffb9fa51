#pragma once

// The capture slot of the application state: at most one take controller is
// registered at a time. Arming the armed source only hands it new options; arming
// another source stops the old controller (waiting up to 5 s) and starts a new
// "vesk-capture", waiting up to 10 s for it to be ready. The slot's lock is held
// through every wait, which serialises the four operations.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/capture_controller.hpp"

namespace vesk::capture {

struct CaptureHandle {
    base::Sender<CaptureCommand> commands;
    base::Receiver<std::monostate> done;
    records::SourceSpec source;
};

// How long the slot waits; shorter in tests.
struct CaptureWaits {
    std::chrono::milliseconds old_controller{5000};
    std::chrono::milliseconds ready{10000};
    std::chrono::milliseconds stop{30000};
};

struct CaptureSlot {
    std::mutex mutex;
    std::optional<CaptureHandle> handle;
};

// What a new controller needs besides its source, options and context.
struct CaptureEnvironment {
    std::shared_ptr<CaptureDevice> device;
    base::Clock* clock = nullptr;
    TakeLander lander = default_take_lander();
    CaptureWaits waits;
};

inline constexpr std::string_view kDeviceDidNotRespond = "The audio device didn't respond.";

// None when armed (or when the options went to the controller already armed for this
// source), else why not.
std::optional<ArmNotice> arm_capture(CaptureSlot& slot, records::SourceSpec source,
                                     records::TakeOptions options, TakeContext context,
                                     const CaptureEnvironment& environment);
void capture_record_now(CaptureSlot& slot);
void capture_set_options(CaptureSlot& slot, const records::TakeOptions& options);
// Stops the controller and waits for it, at most `waits.stop`.
void stop_capture(CaptureSlot& slot, std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace vesk::capture
