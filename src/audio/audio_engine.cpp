// The engine thread: its state, the wake-up loop, batching, dispatch and the commands
// that only store a setting.

#include "audio/audio_engine.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "audio/engine_state.hpp"
#include "audio/failure_text.hpp"
#include "base/diagnostics.hpp"
#include "base/select.hpp"
#include "base/spawn.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "synth/voice_list.hpp"

namespace vesk::audio {

void send_engine_command(const AudioEngineHandle& handle, EngineCommand command) {
    auto sender = handle.commands;
    (void)sender.send(std::move(command));
}

EngineState::EngineState(std::optional<std::string> device, float initial_volume,
                         EventEmitter playback, EventEmitter transport, EngineEnvironment env,
                         midi_out::MidiOutSender midi_requests,
                         base::Sender<midi_out::MidiOutNotice> notices_sender,
                         base::Receiver<midi_out::MidiOutNotice> notices_receiver)
    : environment(std::move(env)),
      clock(environment.clock ? *environment.clock : base::system_clock()),
      mixer(std::make_shared<SharedMixer>()),
      device_name(std::move(device)),
      last_active(clock.now()),
      playback_events(std::move(playback)),
      transport_events(std::move(transport)),
      volume(std::isfinite(initial_volume) ? initial_volume : 0.0f) {
    auto [tx, rx] = base::make_channel<EngineEvent>(kEngineEventCapacity);
    events_tx = std::move(tx);
    events_rx = std::move(rx);
    auto [loaded_tx, loaded_receiver] = base::make_channel<LoadedFiles>();
    loaded_rx = std::move(loaded_receiver);
    loader = std::make_unique<FileLoader>(std::move(loaded_tx));
    midi_out = std::move(midi_requests);
    notices_tx = std::move(notices_sender);
    notices_rx = std::move(notices_receiver);
    mixer->mixer = mixer_new(48000, volume);
    mixer->volume_target.store(volume, std::memory_order_relaxed);
}

EngineState::~EngineState() {
    stream.reset();
    relay.reset();
    mixer->release_region = nullptr;  // the renderer goes before the mixer
    // Its thread is joined before anything it may still read goes (the sample cache
    // among them), whatever the order of the members.
    clip_renderer.reset();
}

namespace {

// The port layer of a system without MIDI: no ports, so every open names the port as
// not found.
class NoMidiPorts final : public midi_out::MidiOutPortLayer {
  public:
    std::vector<std::optional<std::string>> output_ports() override { return {}; }
    tl::expected<std::unique_ptr<midi_out::MidiOutConnection>, midi_out::PortOpenError> open_output(
        std::string_view, std::string_view) override {
        return tl::unexpected(midi_out::PortOpenError{true, {}});
    }
};

// What the MIDI-out thread opens ports with; it keeps the layer alive.
midi_out::MidiPortOpener port_opener(std::shared_ptr<midi_out::MidiOutPortLayer> ports) {
    if (!ports)
        ports = std::make_shared<NoMidiPorts>();
    return [ports = std::move(ports)](const std::optional<std::string>& name) {
        return midi_out::open_midi_out_port(*ports, name);
    };
}

// The lists are swapped for empty ones of the same room under the lock, and the voices
// freed after it.
void clear_voices(EngineState& state) {
    std::vector<Voice> voices;
    voices.reserve(kVoiceCapacity);
    std::vector<synth::SynthVoice> notes;
    notes.reserve(synth::kSynthVoiceRoom);
    MixerLock lock(*state.mixer);
    std::swap(state.mixer->mixer.voices, voices);
    std::swap(state.mixer->mixer.notes.voices, notes);
}

// The sentence a failure ends its play with.
std::string failure_of(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return failure_text(e);
    }
    return failure_text(std::bad_alloc());
}

// The stretch thread could not make a voice's sound: the play it belongs to ends with
// an error, as a command that fails ends it. A voice let go meanwhile says nothing.
void on_stretch_failed(EngineState& state, const StretchFailed& failed) {
    std::optional<std::int64_t> id;
    {
        MixerLock lock(*state.mixer);
        Voice* v = current_voice(state.mixer->mixer);
        if (v && v->serial == failed.serial) {
            id = v->id;
            for (auto& other : state.mixer->mixer.voices) {
                other.released = true;
                other.target = 0;
            }
        }
    }
    if (!id)
        return;
    const std::string text = failure_of(failed.error);
    base::diag("time-stretched playback failed: ", text);
    if (state.current && state.current->id == *id && !state.load)
        state.current.reset();
    state.restretch = Restretch{};
    note_voices_let_go(state);
    hear_changes_now(state);
    emit(state, error_status(*id, "Can't play this file: " + text));
}

void on_event(EngineState& state, EngineEvent& event) {
    if (auto* ended = std::get_if<Ended>(&event)) {
        note_voice_end(state, *ended);
        return;
    }
    if (auto* failed = std::get_if<StretchFailed>(&event)) {
        on_stretch_failed(state, *failed);
        return;
    }
    auto& error = std::get<StreamError>(event);
    base::diag("audio stream error: ", error.text);
    drop_load(state);
    release_sequence_voices(state);
    clear_voices(state);
    close_output_stream(state);
    // A MIDI file playing on a MIDI port does not depend on the audio device.
    if (!state.midi_playback)
        emit_playback_status(state, "stopped");
}

template <class C>
inline constexpr bool kTransport =
    std::is_same_v<
        C,
        Pause> || std::is_same_v<C, Resume> || std::is_same_v<C, Stop> || std::is_same_v<C, Seek> || std::is_same_v<C, SetLoop> || std::is_same_v<C, SetParams>;

template <class C>
void run_command(EngineState& state, C& c) {
    if constexpr (kTransport<C>) {
        // While a MIDI file plays on the MIDI port, the transport steers it.
        if (state.midi_playback)
            handle_midi_out(state, c);
        else
            handle(state, c);
    } else if constexpr (
        std::is_same_v<
            C,
            Play> || std::is_same_v<C, PlayNotes> || std::is_same_v<C, StopNotes> || std::is_same_v<C, PlaySequence> || std::is_same_v<C, StopSequence>) {
        handle(state, c);
    } else if constexpr (std::is_same_v<C, SetVolume>) {
        // 1.5, not 1.0, is the top; a non-finite volume is silence, never infinities.
        const float v = std::isfinite(c.volume) ? std::clamp(c.volume, 0.0f, 1.5f) : 0.0f;
        state.volume = v;
        state.mixer->volume_target.store(v, std::memory_order_relaxed);
        hear_changes_now(state);
    } else if constexpr (std::is_same_v<C, SetClick>) {
        state.click = c.enabled;
        state.mixer->click_enabled.store(c.enabled, std::memory_order_relaxed);
        hear_changes_now(state);
    } else if constexpr (std::is_same_v<C, SetOutputDevice>) {
        state.device_name = c.name;
        drop_load(state);
        release_sequence_voices(state);
        clear_voices(state);
        close_output_stream(state);
        if (!state.midi_playback)
            emit_playback_status(state, "stopped");
    } else if constexpr (std::is_same_v<C, SetMidiVoice>) {
        state.midi_voice = c.preset;
        refresh_midi_voices(state);
    } else {
        // Only the engine's copy: it decides whether a MIDI file's Play goes to the MIDI
        // port and on which channel. The command layer stores the setting and configures
        // the MIDI-out thread's port itself (AudioEngineHandle::midi_out).
        static_assert(std::is_same_v<C, SetMidiOutput>);
        on_midi_output_changed(state, c.output);
    }
}

// A command that throws (memory for a huge file, a fault in a library) ends the play it
// was about with an error, as an unreadable file does; the engine goes on.
void run_guarded(EngineState& state, EngineCommand& command) {
    if (state.environment.before_command)
        state.environment.before_command(command);
    try {
        std::visit([&](auto& c) { run_command(state, c); }, command);
    } catch (const std::exception& e) {
        const std::string text = failure_text(e);
        base::diag("audio command failed: ", text);
        const Play* play = std::get_if<Play>(&command);
        std::optional<std::int64_t> id = play ? std::optional(play->id) : std::nullopt;
        if (state.current && (!play || state.current->id == play->id)) {
            id = state.current->id;
            state.current.reset();
            {
                MixerLock lock(*state.mixer);
                for (auto& v : state.mixer->mixer.voices) {
                    v.released = true;
                    v.target = 0;
                }
            }
            note_voices_let_go(state);
        }
        if (id)
            emit(state, error_status(*id, "Can't play this file: " + text));
    }
}

// Only the last Play and the last SetParams of a batch run; the rest run in order.
void run_batch(EngineState& state, std::vector<EngineCommand>& batch) {
    std::size_t last_play = batch.size(), last_params = batch.size();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (std::holds_alternative<Play>(batch[i]))
            last_play = i;
        if (std::holds_alternative<SetParams>(batch[i]))
            last_params = i;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (std::holds_alternative<Play>(batch[i]) && i != last_play)
            continue;
        if (std::holds_alternative<SetParams>(batch[i]) && i != last_params)
            continue;
        run_guarded(state, batch[i]);
    }
}

// After every wake-up: keep the stream while something sounds, close it after more
// than 90 s of silence.
// While the mixer's last block shows what it holds, the lock is not taken.
void idle_check(EngineState& state) {
    free_retired(*state.mixer);
    bool sounding;
    const auto view = fresh_view(*state.mixer);
    if (view && !view->retired_waiting) {
        sounding = view->voices > 0 || view->synth_voices > 0;
    } else {
        MixerLock lock(*state.mixer);
        sounding = !state.mixer->mixer.voices.empty() || !state.mixer->mixer.notes.voices.empty();
    }
    // A play whose files are loading is about to sound.
    sounding = sounding || state.seq.sequence || state.load;
    if (!state.stream)
        return;
    const auto now = state.clock.now();
    if (sounding)
        state.last_active = now;
    else if (now - state.last_active > kIdleRelease)
        close_output_stream(state);
}

}  // namespace

void run_audio_engine(EngineState& state, base::Receiver<EngineCommand>& commands) {
    for (;;) {
        // Every 20 ms while a pattern plays: each wake-up steps the sequencer.
        // Every 2 ms while a stretched voice's new feed is being made or a voice's end
        // is not heard yet: each is taken up as soon as it is due.
        // Every 50 ms for a while after voices were let go: what they held is freed.
        const auto now = std::chrono::steady_clock::now();
        const auto deadline =
            now
            + (restretch_pending(state) || ends_held(state) ? std::chrono::milliseconds(2)
               : state.seq.sequence                         ? std::chrono::milliseconds(20)
               : now < state.freeing_until                  ? std::chrono::milliseconds(50)
                                                            : std::chrono::milliseconds(5000));
        const auto ready = base::select_until(deadline, commands, state.events_rx, state.notices_rx,
                                              state.rendered_rx, state.loaded_rx);
        if (ready && *ready == 0) {
            std::vector<EngineCommand> batch;
            bool disconnected = false;
            for (;;) {
                auto c = commands.try_recv();
                if (c) {
                    batch.push_back(std::move(*c));
                    continue;
                }
                disconnected = c.error() == base::RecvError::Disconnected;
                break;
            }
            run_batch(state, batch);
            if (disconnected)
                return;
        } else if (ready && *ready == 1) {
            auto e = state.events_rx.try_recv();
            if (e)
                on_event(state, *e);
            else if (e.error() == base::RecvError::Disconnected)
                return;
        } else if (ready && *ready == 2) {
            if (auto notice = state.notices_rx.try_recv())
                on_midi_notice(state, *notice);
        } else if (ready && *ready == 3) {
            if (auto rendered = state.rendered_rx.try_recv()) {
                on_clip_rendered(state, *rendered);
                // The voice holds what it plays; a result no longer wanted is freed there.
                state.clip_renderer->release(std::move(rendered->region));
                state.clip_renderer->release(std::move(rendered->audio));
            }
        } else if (ready && *ready == 4) {
            if (auto loaded = state.loaded_rx.try_recv()) {
                on_loaded(state, *loaded);
                // What a superseded load gave is freed off this thread.
                state.clip_renderer->release(std::move(loaded->audio));
            }
        }
        splice_made_feed(state);
        report_heard_ends(state);
        replace_stale_queue(state);
        sequencer_tick(state);
        idle_check(state);
    }
}

base::Result<AudioEngineHandle> start_audio_engine(std::optional<std::string> device_name,
                                                   float volume, EventEmitter playback_events,
                                                   EventEmitter transport_events,
                                                   EngineEnvironment environment) {
    auto [tx, rx] = base::make_channel<EngineCommand>();
    auto [notices_tx, notices_rx] = base::make_channel<midi_out::MidiOutNotice>();
    // A thread that can't start has printed "couldn't start MIDI out: ..." and still
    // gives a sender; its requests then find no receiver and the engine plays on.
    decltype(EngineEnvironment::start_midi_out) start_midi = environment.start_midi_out;
    if (!start_midi)
        start_midi = &midi_out::start_midi_out;
    auto midi_requests = start_midi(notices_tx, port_opener(environment.midi_ports));
    auto state = std::make_unique<EngineState>(
        std::move(device_name), volume, std::move(playback_events), std::move(transport_events),
        std::move(environment), midi_requests, std::move(notices_tx), std::move(notices_rx));
    auto relay = EventRelay::start(state->events_tx);
    if (!relay)
        return base::fail("spawn audio thread");
    state->relay = std::move(*relay);
    auto [rendered_tx, rendered_rx] = base::make_channel<ClipRendered>();
    auto renderer =
        ClipRenderer::start(std::move(rendered_tx), state->environment.before_clip_render,
                            state->environment.before_clip_piece);
    if (!renderer)
        return base::fail("spawn audio thread");
    state->rendered_rx = std::move(rendered_rx);
    state->clip_renderer = std::move(*renderer);
    state->mixer->release_region = [r = state->clip_renderer.get()](auto region) {
        r->release(std::move(region));
    };
    auto thread = base::spawn_named("vesk-audio",
                                    [state = std::move(state), commands = std::move(rx)]() mutable {
                                        run_audio_engine(*state, commands);
                                    });
    if (!thread)
        return base::fail("spawn audio thread");
    thread->detach();
    return AudioEngineHandle{std::move(tx), std::move(midi_requests)};
}

}  // namespace vesk::audio
