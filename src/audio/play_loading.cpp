// A play's files, loaded off the engine thread: the work handed to a load, and the play
// going on once its files are there. The engine thread never opens, reads or decodes a
// file, nor waits for a decode.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <utility>

#include "audio/engine_state.hpp"
#include "audio/failure_text.hpp"
#include "base/diagnostics.hpp"
#include "base/saturating.hpp"
#include "midi/drum_class.hpp"

namespace vesk::audio {
namespace {

// Frames from a play's start that a load waits for before the voice is placed: enough
// for a stretched voice's first render, which then never waits for the decoder.
constexpr std::uint64_t kFirstAudioSeconds = 2;

// The kit samples for the roles the clip's drum notes use, in slot order; a sample
// that cannot be loaded is left out (its notes stay silent).
std::vector<midi_audio::KitSound> load_kit_samples(SampleCache& cache, const PlayKit& kit,
                                                   const midi::MidiFile& file,
                                                   std::uint8_t drum_notes, std::uint32_t rate) {
    std::set<records::DrumRole> used;
    for (const midi::MidiNote& n : file.notes)
        if (midi::is_drum_note(drum_notes, n.channel))
            used.insert(midi::drum_class_of_pitch(n.pitch));
    std::vector<midi_audio::KitSound> sounds;
    for (const auto& [role, path] : kit.slots) {
        if (!used.count(role))
            continue;
        auto audio = cache.load(path, rate);
        if (!audio)
            continue;
        // Shares the cached audio without copying it.
        sounds.push_back(
            {role, std::shared_ptr<const std::vector<float>>(*audio, &(*audio)->samples)});
    }
    return sounds;
}

// The frame a play of a sample decodes from first: a play from a position, or of a
// region, from there (a region from the frames its crossfade blends in before it).
std::uint64_t first_frame(const Play& c, std::uint32_t rate) {
    const records::ProcessParams& p = c.params;
    if (p.reverse || p.normalize || !(c.start || p.region_start))
        return 0;
    double at = std::max(c.start.value_or(0.0), p.region_start.value_or(0.0));
    if (p.region_start)
        at -= p.crossfade;
    return at > 0 ? base::saturating_cast<std::uint64_t>(at * rate) : 0;
}

std::function<LoadedFiles()> sample_work(EngineState& state, const Play& c,
                                         std::uint64_t generation) {
    const std::uint32_t rate = state.device_rate;
    const std::uint64_t first = first_frame(c, rate);
    const bool whole = c.params.reverse || c.params.normalize;
    return [cache = state.sample_cache, before = state.environment.before_load, path = c.path, rate,
            first, whole, generation] {
        if (before)
            before(path);
        LoadedFiles out;
        auto audio = cache->load(path, rate, SampleCache::Wait::Early, first, generation);
        if (!audio) {
            out.error = audio.error().message;
            return out;
        }
        // A reversed or normalised play starts from what the decode gives last.
        if (whole)
            (void)whole_samples(**audio);
        else
            wait_for_frames(**audio, first, first + kFirstAudioSeconds * rate);
        out.audio = std::move(*audio);
        return out;
    };
}

std::function<LoadedFiles()> midi_work(EngineState& state, const Play& c, bool with_kit) {
    std::optional<PlayKit> kit = with_kit ? c.kit : std::nullopt;
    std::optional<std::string> part = c.kit ? c.kit->part : std::nullopt;
    return [midi = state.midi_cache, samples = state.sample_cache,
            before = state.environment.before_load, path = c.path, kit = std::move(kit),
            part = std::move(part), rate = state.device_rate] {
        if (before)
            before(path);
        LoadedFiles out;
        auto file = midi->load(path);
        if (!file) {
            out.error = file.error().message;
            return out;
        }
        out.midi = *file;
        out.drum_notes = drum_notes_of(**file, part);
        if (kit)
            out.kit = load_kit_samples(*samples, *kit, **file, out.drum_notes, rate);
        return out;
    };
}

// Hands `work` to a load that `pending` waits for; the load it replaces is let go.
// `file` is the file it reads, if any.
bool submit(EngineState& state, PendingLoad pending, std::function<LoadedFiles()> work,
            const std::filesystem::path& file = {}) {
    pending.serial = ++state.load_serial;
    state.loader->let_go();
    if (auto refused =
            state.loader->submit(pending.serial, file.parent_path().string(), std::move(work))) {
        state.load.reset();
        if (pending.kind != PendingLoad::Kind::kReshape)
            emit(state, error_status(pending.play.id, "Can't play this file: " + *refused));
        return false;
    }
    state.load = std::move(pending);
    return true;
}

void go_on(EngineState& state, PendingLoad& load, LoadedFiles& loaded) {
    const Play& c = load.play;
    using Kind = PendingLoad::Kind;
    if (!loaded.error.empty()) {
        if (load.kind != Kind::kReshape)
            emit(state, error_status(c.id, "Can't play this file: " + loaded.error));
        return;
    }
    switch (load.kind) {
        case Kind::kSample: {
            if (!state.stream || loaded.audio->sample_rate != state.device_rate)
                return;  // the device went meanwhile, which ended the play
            if (voice_audio_waits(*loaded.audio, c.params)) {
                // Made reversed or normalised while it loaded: it waits for the whole file.
                (void)submit(state, load, [audio = loaded.audio] {
                    (void)whole_samples(*audio);
                    LoadedFiles out;
                    out.audio = audio;
                    return out;
                });
                return;
            }
            state.current =
                CurrentPlayback{c.params,  std::nullopt, std::move(loaded.audio), c.id, 1.0,
                                c.looping, std::nullopt};
            apply_voice_params(state, c.start, load.paused);
            emit_playback_status(state, load.paused ? "paused" : "playing");
            return;
        }
        case Kind::kMidiClip:
            if (state.stream)
                start_midi_clip(state, c, loaded, load.paused);
            return;
        case Kind::kMidiOut:
            start_midi_out(state, c, std::move(loaded.midi), load.paused);
            return;
        case Kind::kReshape:
            if (state.current && state.current->audio == loaded.audio) {
                reshape_at_frame_heard(state);
                emit_play_state(state);
            }
            return;
    }
}

}  // namespace

bool voice_audio_waits(const DecodedAudio& audio, const records::ProcessParams& params) {
    return audio.progress && (params.reverse || params.normalize) && !availability(audio).complete;
}

bool start_play_load(EngineState& state, const Play& play, PendingLoad::Kind kind) {
    using Kind = PendingLoad::Kind;
    PendingLoad pending;
    pending.kind = kind;
    pending.play = play;
    const std::uint64_t generation = state.load_serial + 1;
    std::function<LoadedFiles()> work = kind == Kind::kSample
                                            ? sample_work(state, play, generation)
                                            : midi_work(state, play, kind == Kind::kMidiClip);
    const std::filesystem::path file = play.path;
    return submit(state, std::move(pending), std::move(work), file);
}

bool reshape_when_decoded(EngineState& state) {
    if (!state.current || !state.current->audio
        || !voice_audio_waits(*state.current->audio, state.current->params)) {
        if (state.load && state.load->kind == PendingLoad::Kind::kReshape)
            state.load.reset();  // what it waited for is no longer needed
        return false;
    }
    if (state.load && state.load->kind == PendingLoad::Kind::kReshape)
        return true;  // one already waits, and takes the params as they are then
    PendingLoad pending;
    pending.kind = PendingLoad::Kind::kReshape;
    pending.play.id = state.current->id;
    return submit(state, std::move(pending), [audio = state.current->audio] {
        (void)whole_samples(*audio);
        LoadedFiles out;
        out.audio = audio;
        return out;
    });
}

void drop_load(EngineState& state) {
    state.load.reset();
    if (state.loader)
        state.loader->let_go();
}

void on_loaded(EngineState& state, LoadedFiles& loaded) {
    if (!state.load || state.load->serial != loaded.serial)
        return;  // superseded
    PendingLoad load = std::move(*state.load);
    state.load.reset();
    try {
        go_on(state, load, loaded);
    } catch (const std::exception& e) {
        const std::string text = failure_text(e);
        base::diag("audio command failed: ", text);
        if (state.current && state.current->id == load.play.id) {
            state.current.reset();
            MixerLock lock(*state.mixer);
            for (auto& v : state.mixer->mixer.voices) {
                v.released = true;
                v.target = 0;
            }
        }
        emit(state, error_status(load.play.id, "Can't play this file: " + text));
    }
}

}  // namespace vesk::audio
