/*
 * Runs the MIDI output state on a thread of its own and passes it requests over a channel. The
 * public helpers queue a request; those that need an answer add a one-place reply channel and wait
 * on it for a limited time. The thread loop alternates between taking requests and doing work that
 * has come due, until a request ends it or the channel disconnects.
 */
#include "midi_out/midi_out_thread.hpp"

#include <utility>

#include "base/diagnostics.hpp"
#include "base/spawn.hpp"
#include "midi_out/midi_out_state.hpp"

namespace vesk::midi_out {

namespace {

void run_midi_out(MidiOutState& state, base::Receiver<MidiOutRequest>& requests) {
    while (true) {
        const auto deadline = state.next_deadline();
        auto received = deadline ? requests.recv_until(*deadline) : requests.recv();
        // A timeout is an error too, but it only means a deadline has come, so it falls through to
        // service().
        if (!received && received.error() == base::RecvError::Disconnected) {
            state.finish();
            return;
        }
        if (received && !state.handle(std::move(*received), std::chrono::steady_clock::now()))
            return;
        // This runs after requests as well as timeouts, so a steady stream of requests can't hold
        // back due work. The clock is read again because handle() may have taken time.
        state.service(std::chrono::steady_clock::now());
    }
}

base::Result<> ask(const MidiOutSender& sender, MidiOutRequest request,
                   base::Receiver<base::Result<>>& replies, std::chrono::milliseconds timeout) {
    MidiOutSender copy = sender;
    if (!copy.send(std::move(request)))
        return base::fail(std::string(kMidiOutNotRespondingMessage));
    // Giving up here doesn't withdraw the request: the thread may still carry it out after the
    // caller was told of no response.
    auto answer = replies.recv_timeout(timeout);
    if (!answer)
        return base::fail(std::string(kMidiOutNotRespondingMessage));
    return std::move(*answer);
}

}  // namespace

MidiOutSender start_midi_out(base::Sender<MidiOutNotice> notices, MidiPortOpener opener) {
    auto [sender, receiver] = base::make_channel<MidiOutRequest>();
    auto spawned = base::spawn_named("vesk-midi-out", [notices = std::move(notices),
                                                       opener = std::move(opener),
                                                       requests = std::move(receiver)]() mutable {
        // Built inside the thread, so the state is created, used and destroyed there.
        MidiOutState state(std::move(notices), std::move(opener), std::chrono::steady_clock::now());
        run_midi_out(state, requests);
    });
    if (!spawned)
        base::diag("couldn't start MIDI out: ", spawned.error().message);
    else
        spawned->detach();
    return std::move(sender);
}

void configure_midi_out(const MidiOutSender& sender, const records::MidiOutput& output) {
    MidiOutSender copy = sender;
    (void)copy.send(request::Configure{output, std::nullopt});
}

base::Result<> set_midi_out(const MidiOutSender& sender, const records::MidiOutput& output,
                            std::chrono::milliseconds timeout) {
    auto [reply, replies] = base::make_channel<base::Result<>>(1);
    return ask(sender, request::Configure{output, std::move(reply)}, replies, timeout);
}

base::Result<> test_midi_out(const MidiOutSender& sender, std::chrono::milliseconds timeout) {
    auto [reply, replies] = base::make_channel<base::Result<>>(1);
    return ask(sender, request::Test{std::move(reply)}, replies, timeout);
}

void release_midi_out(const MidiOutSender& sender, std::chrono::milliseconds timeout) {
    auto [reply, replies] = base::make_channel<ShutdownDone>(1);
    MidiOutSender copy = sender;
    if (copy.send(request::Shutdown{std::move(reply)}))
        (void)replies.recv_timeout(timeout);
}

}  // namespace vesk::midi_out
