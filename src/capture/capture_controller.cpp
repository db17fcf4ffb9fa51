/*
 * Runs one armed capture from opening the source to the last idle status, on the calling thread.
 * Filled buffers come in over `full_rx`, pass through the TakeSession and go back over `free_tx`.
 * Each round handles at most one buffer, then looks at write errors, commands, the end flag and
 * the session state in that order, so the earlier cause decides how the capture ends. Every way
 * out of the loop meets in one ending that releases the source and reports idle.
 */
#include "capture/capture_controller.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/diagnostics.hpp"
#include "capture/open_capture_source.hpp"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using records::CaptureState;

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte UTF-8 characters pass
// unchanged.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

void give_back(base::Sender<SampleBuffer>& free_tx, SampleBuffer buffer) {
    (void)free_tx.try_send(std::move(buffer));
}

void source_lost(TakeSession& session, StreamEnd& end, bool is_input) {
    // Measured in frames written, not in elapsed time: 500 frames at 1000 per second are 0.5 s.
    const float seconds = session.take_file ? static_cast<float>(session.take_file->frames_written)
                                                  / static_cast<float>(session.rate)
                                            : 0.0f;
    std::optional<std::string> reason;
    {
        std::lock_guard lock(end.mu);
        // Copied under the lock, so the lock is free again before any notice is sent or the take
        // is ended.
        reason = end.reason;
    }
    // A lost input always counts as disconnected. Any other source does so only for exactly this
    // reason; another one, or none, reads as "stopped".
    const bool disconnected = is_input || (reason && *reason == "disconnected");
    const std::string base = session.label + (disconnected ? " was disconnected" : " stopped");
    std::string message;
    if (session.state == CaptureState::kRecording) {
        char kept[64];
        std::snprintf(kept, sizeof kept, ". Kept the first %.1f s.", static_cast<double>(seconds));
        message = base + kept;
    } else {
        message = base + ".";
    }
    emit_error_notice(session.context.emit, std::move(message));
    end_take(session, false);
}

void write_failed(TakeSession& session, const std::string& error) {
    // A full disk is told by words in the error text, such as "No space left on device"; any other
    // error is quoted in the notice.
    const std::string lower = lower_ascii(error);
    const std::string message =
        lower.find("space") != std::string::npos || lower.find("full") != std::string::npos
            ? std::string("Couldn't keep recording: the disk is full. The take so far is kept.")
            : "Couldn't keep recording: " + error + ". The take so far is kept.";
    emit_error_notice(session.context.emit, message);
    end_take(session, false);
}

}  // namespace

void capture_controller(ControllerStart start) {
    base::Clock& clock = start.clock ? *start.clock : base::system_clock();
    CapturePipes pipes = make_capture_pipes();
    const std::shared_ptr<StreamEnd> end = pipes.end;
    const std::shared_ptr<std::atomic<std::uint64_t>> dropped = pipes.dropped;
    OpenResult opened = open_capture_source(*start.device, start.spec, std::move(pipes.capture));
    // A refusal is answered before a session exists, so it sends no status.
    if (auto* notice = std::get_if<ArmNotice>(&opened)) {
        (void)start.ready.try_send(ReadyReply(*notice));
        return;
    }
    CaptureStream stream = std::move(std::get<CaptureStream>(opened));
    (void)start.ready.try_send(ReadyReply());
    start.ready = {};

    const bool is_input = start.spec.kind == records::SourceSpec::Kind::kInput;
    TakeSession session(start.context, stream.label, start.options, !is_input, stream.rate,
                        stream.channels, clock, start.lander);
    // Starts before the first buffer is read, so the take holds the sound from its beginning.
    if (!session.options.start_on_sound)
        start_take(session);
    auto last_status = clock.now();

    for (;;) {
        // The timeout keeps the loop turning when no sound arrives: commands and the end flag are
        // still looked at about every 15 ms.
        auto buffer = pipes.full_rx.recv_timeout(15ms);
        if (buffer) {
            process_capture_chunk(session, *buffer);
            give_back(pipes.free_tx, std::move(*buffer));
        } else if (buffer.error() == base::RecvError::Disconnected) {
            // The capture side is gone, with or without a reason: a lost source.
            source_lost(session, *end, is_input);
            break;
        }

        // Looked at right after the chunk and before the commands, so a Stop that arrives in the
        // same round doesn't hide the failure notice.
        if (session.write_error) {
            const std::string error = *session.write_error;
            session.write_error.reset();
            write_failed(session, error);
            break;
        }

        bool stop = false;
        for (;;) {
            auto command = start.commands.try_recv();
            if (!command) {
                // An empty channel just ends this inner loop; a closed one means nobody can send
                // Stop any more and is taken as Stop.
                stop = command.error() == base::RecvError::Disconnected;
                break;
            }
            if (auto* set = std::get_if<SetOptions>(&*command)) {
                // Only the change from on to off starts a take. Options that leave the setting as
                // it was must not disturb an armed session.
                const bool was_on = session.options.start_on_sound;
                session.options = set->options;
                if (session.state == CaptureState::kArmed && was_on
                    && !session.options.start_on_sound)
                    start_take(session);
            } else if (std::holds_alternative<RecordNow>(*command)) {
                if (session.state == CaptureState::kArmed)
                    start_take(session);
            } else {
                stop = true;
                break;
            }
        }
        if (stop) {
            // Buffers captured before the Stop was read still belong to the take, so they are
            // processed before it ends. They aren't handed back, as the capture is about to close.
            while (auto left = pipes.full_rx.try_recv())
                process_capture_chunk(session, *left);
            end_take(session, false);
            break;
        }

        // Comes after the commands, so a Stop seen in the same round wins and no loss is reported.
        if (end->ended.load(std::memory_order_acquire)) {
            source_lost(session, *end, is_input);
            break;
        }
        // The session can end by itself while processing a chunk, for instance on silence after a
        // take; no command is involved then.
        if (session.state == CaptureState::kIdle)
            break;
        if (clock.now() - last_status >= 33ms) {
            last_status = clock.now();
            emit_take_status(session.context.emit, take_status_snapshot(session));
        }
    }

    if (const std::uint64_t count = dropped->load(); count > 0)
        base::diag("capture dropped " + std::to_string(count) + " buffers");
    // Returns once no capture callback runs or will run, so the idle status below goes out with
    // the source already released.
    stream.running.reset();
    session.state = CaptureState::kIdle;
    emit_take_status(session.context.emit, take_status_snapshot(session));
}

// The message goes out after the controller has returned and its session is destroyed, so a
// receiver of `done` knows that the source is released.
void capture_thread_main(ControllerStart start, base::Sender<std::monostate> done) {
    capture_controller(std::move(start));
    (void)done.send(std::monostate{});
}

}  // namespace vesk::capture
