/*
 * Starts, commands and stops the one controller thread that a slot may hold. Arming builds three
 * channels: commands go in, while a ready reply and a done message come back. The handle is stored
 * only after the controller has reported ready without a notice, so a filled slot means that
 * arming succeeded, though the controller may since have ended by itself.
 */
#include "capture/capture_slot.hpp"

#include "base/spawn.hpp"

namespace vesk::capture {

std::optional<ArmNotice> arm_capture(CaptureSlot& slot, records::SourceSpec source,
                                     records::TakeOptions options, TakeContext context,
                                     const CaptureEnvironment& environment) {
    std::lock_guard lock(slot.mutex);
    if (slot.handle) {
        auto done = slot.handle->done.try_recv();
        // Empty means that no done message has come but its sender still exists. A message, or
        // Disconnected, means that the controller has finished, so even the same source is armed
        // afresh.
        const bool running = !done && done.error() == base::RecvError::Empty;
        if (running && slot.handle->source == source) {
            (void)slot.handle->commands.send(SetOptions{options});
            return std::nullopt;
        }
    }
    // The slot is emptied before the wait, so each failure return below leaves it without a
    // handle.
    if (std::optional<CaptureHandle> old = std::exchange(slot.handle, std::nullopt)) {
        (void)old->commands.send(Stop{});
        (void)old->done.recv_timeout(environment.waits.old_controller);
    }

    auto [commands_tx, commands_rx] = base::make_channel<CaptureCommand>();
    auto [done_tx, done_rx] = base::make_channel<std::monostate>(1);
    auto [ready_tx, ready_rx] = base::make_channel<ReadyReply>(1);
    ControllerStart start{
        std::move(ready_tx), std::move(commands_rx), std::move(context), source, options,
        environment.device,  environment.clock,      environment.lander};
    auto thread = base::spawn_named(
        "vesk-capture", [start = std::move(start), done = std::move(done_tx)]() mutable {
            capture_thread_main(std::move(start), std::move(done));
        });
    if (!thread)
        return ArmNotice{thread.error().message, std::nullopt};
    // The thread is never joined; its end is seen only through the done channel.
    thread->detach();

    auto reply = ready_rx.recv_timeout(environment.waits.ready);
    if (!reply)
        return ArmNotice{std::string(kDeviceDidNotRespond), std::nullopt};
    // The outer check covers a timeout or a lost sender, this one a notice sent by the controller
    // itself. Either return also destroys `commands_tx`.
    if (*reply)
        return **reply;
    slot.handle = CaptureHandle{std::move(commands_tx), std::move(done_rx), std::move(source)};
    return std::nullopt;
}

void capture_record_now(CaptureSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (slot.handle)
        (void)slot.handle->commands.send(RecordNow{});
}

void capture_set_options(CaptureSlot& slot, const records::TakeOptions& options) {
    std::lock_guard lock(slot.mutex);
    if (slot.handle)
        (void)slot.handle->commands.send(SetOptions{options});
}

void stop_capture(CaptureSlot& slot, std::chrono::milliseconds wait) {
    std::lock_guard lock(slot.mutex);
    // Taking the handle out first makes a second stop return at once.
    std::optional<CaptureHandle> handle = std::exchange(slot.handle, std::nullopt);
    if (!handle)
        return;
    (void)handle->commands.send(Stop{});
    (void)handle->done.recv_timeout(wait);
}

}  // namespace vesk::capture
