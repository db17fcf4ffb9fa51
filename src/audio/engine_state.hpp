#pragma once
// audio/engine_state.hpp (module-private): what the engine thread "vesk-audio" owns.
// Nothing else reads it; it shares only the mixer (SharedMixer::mutex) with the device
// callback.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_engine.hpp"
#include "audio/clip_renderer.hpp"
#include "audio/engine_midi.hpp"
#include "audio/event_relay.hpp"
#include "audio/file_loader.hpp"
#include "audio/playback_status.hpp"
#include "audio/restretch.hpp"
#include "audio/sample_cache.hpp"
#include "audio/shared_mixer.hpp"
#include "audio/stretch_ahead.hpp"
#include "audio/voice_end.hpp"
#include "midi_audio/midi_clip_audio.hpp"

namespace vesk::audio {

// A MIDI clip being rendered for the current playback: what its audio is made with, and,
// for a clip that has not sounded yet, how it is to start.
struct PendingClip {
    std::uint64_t serial = 0;
    records::ProcessParams params;
    double time_scale = 1.0;
    bool first = false;  // nothing of this playback sounds yet
    std::optional<double> start;
    bool paused = false;
};

// What the engine last started, so later commands can re-process or re-position it.
struct CurrentPlayback {
    records::ProcessParams params;
    std::optional<midi_audio::MidiAudioSource> midi;  // present for a rendered MIDI clip
    std::shared_ptr<const DecodedAudio> audio;        // the file at the device rate
    std::int64_t id = 0;
    double time_scale = 1.0;  // timeline seconds per second of `audio`
    bool looping = false;
    std::optional<PendingClip> pending;  // `audio` is null while a first render is pending
};

// A play whose files are loading off the engine thread, or a change of params that waits
// for the end of a decode. A later play, a stop or a lost device supersedes it; the
// transport meanwhile is kept for the play's start.
struct PendingLoad {
    enum class Kind : std::uint8_t {
        kSample,    // a sample file, decoded (or found in the cache) at the device rate
        kMidiClip,  // a MIDI file and its kit, to be rendered as audio
        kMidiOut,   // a MIDI file, to be sent to the MIDI port
        kReshape,   // the current playback, whose new params need the whole file
    };
    std::uint64_t serial = 0;
    Kind kind = Kind::kSample;
    Play play;  // what was asked; its start, params and looping follow the transport meanwhile
    bool paused = false;
};

struct EngineState {
    EngineState(std::optional<std::string> device, float initial_volume, EventEmitter playback,
                EventEmitter transport, EngineEnvironment env,
                midi_out::MidiOutSender midi_requests,
                base::Sender<midi_out::MidiOutNotice> notices_sender,
                base::Receiver<midi_out::MidiOutNotice> notices_receiver);
    ~EngineState();

    EngineEnvironment environment;
    base::Clock& clock;
    base::Sender<EngineEvent> events_tx;
    base::Receiver<EngineEvent> events_rx;
    midi_out::MidiOutSender midi_out;
    // Holding the sender keeps the receiver connected, so waiting on it never spins.
    base::Sender<midi_out::MidiOutNotice> notices_tx;
    base::Receiver<midi_out::MidiOutNotice> notices_rx;
    // Declared before `stream` so the stream (whose callback posts to it) goes first.
    std::unique_ptr<EventRelay> relay;
    std::shared_ptr<SharedMixer> mixer;
    // MIDI clips rendered off this thread; results arrive on `rendered_rx`.
    base::Receiver<ClipRendered> rendered_rx;
    std::unique_ptr<ClipRenderer> clip_renderer;
    std::uint64_t clip_serial = 0;
    // Files opened and decoded off this thread; results arrive on `loaded_rx`.
    base::Receiver<LoadedFiles> loaded_rx;
    std::unique_ptr<FileLoader> loader;
    std::uint64_t load_serial = 0;
    std::optional<PendingLoad> load;
    // Keeps time-stretched voices rendered ahead; started with the first one.
    std::unique_ptr<StretchAhead> stretch_ahead;
    Restretch restretch;
    // Voices were let go until shortly before this: the engine looks often meanwhile, so
    // that what they held (a stretched voice's feeds) is freed soon after they fade out.
    std::chrono::steady_clock::time_point freeing_until{};
    // Voices' ends not heard yet (voice_end.hpp).
    std::vector<HeldEnd> ends_held;
    std::unique_ptr<OutputStream> stream;
    // What the stream holds queued no longer stands for what should sound: it is
    // replaced once the wake-up's commands and events are handled.
    bool queue_stale = false;
    std::uint32_t device_rate = 48000;
    // Shared with the loads, which run on their own threads.
    std::shared_ptr<SampleCache> sample_cache = std::make_shared<SampleCache>();
    std::optional<std::string> device_name;
    std::optional<CurrentPlayback> current;
    records::MidiOutput midi_output;
    records::Preset midi_voice = records::Preset::kKeys;
    SequencerState seq;
    std::optional<MidiOutPlayback> midi_playback;
    std::shared_ptr<MidiFileCache> midi_cache = std::make_shared<MidiFileCache>();
    std::uint64_t midi_serial = 0;
    base::Clock::time_point last_active;
    EventEmitter playback_events;
    EventEmitter transport_events;
    float volume = 0.8f;
    bool click = false;
};

inline constexpr auto kIdleRelease = std::chrono::seconds(90);

// Output device and stream.
void open_output_stream(EngineState& state);
void close_output_stream(EngineState& state);
// After a change to what sounds (under MixerLock, now released): the stream replaces what
// it holds queued, so that the change is heard at once. The replace waits for the end of
// the wake-up, so that the statuses sent meanwhile read where the change put the play
// (replacing renders ahead) and a batch of changes replaces once.
void hear_changes_now(EngineState& state);
void replace_stale_queue(EngineState& state);
// What the stream holds queued past the frame being heard, and how far after it a
// replace starts: asked before the mixer lock, as a device may wait for the callback
// that tries it.
struct QueueAhead {
    std::size_t queued = 0;
    std::size_t lead = 0;
};
QueueAhead queue_ahead(const EngineState& state);
// Under the lock: the mixer frame a change made now is heard from once the queue is
// replaced (the mixer's count runs ahead of the sound by the whole queue). `margin`
// frames are added while something is queued, for the time until the replace.
std::uint64_t change_frame(const Mixer& m, const QueueAhead& ahead,
                           std::size_t margin = 0) noexcept;

// Status.
void emit(EngineState& state, const PlaybackStatus& status);
void emit_playback_status(EngineState& state, std::string_view state_text);
void emit_play_state(EngineState& state);

// Voices.
ReadMode needed_read_mode(const records::ProcessParams& params, double& rate);
// True when the first processing stage would give the file unchanged.
bool leaves_file_as_is(const records::ProcessParams& params);
// The file played in place with `params`: shaped frame by frame as it is read, so a
// long file sounds at once however often it is played. While it decodes, a reversed or
// normalised play waits for its end (the frames it starts from come last).
VoiceAudio voice_audio(std::shared_ptr<const DecodedAudio> audio,
                       const records::ProcessParams& params);
void start_voice(EngineState& state, VoiceAudio audio, std::optional<double> start, bool paused);
// Voices were just let go (released): what they hold is freed soon after they are silent.
void note_voices_let_go(EngineState& state);
// What a new stretched feed renders before the mixer has it (first_feed_frames for the
// stream).
std::size_t first_stretch_frames(const EngineState& state);
// The stretch thread, started with the first stretched voice; null when it can't start.
StretchAhead* stretch_thread(EngineState& state);
void apply_voice_params(EngineState& state, std::optional<double> start, bool paused);
// The current playback's voice made again with its params, from the frame heard.
void reshape_at_frame_heard(EngineState& state);

// Loads (play_loading.cpp). A play hands its files to a load and returns; the voice is
// placed when they are there. False when the load could not start (an "error" status
// for the play has been sent).
bool start_play_load(EngineState& state, const Play& play, PendingLoad::Kind kind);
// A change of params to the current playback that needs the whole of a file still
// decoding: made once the decode has ended, at the frame heard then. True when it
// waits so; false when nothing needs waiting for.
bool reshape_when_decoded(EngineState& state);
// A load's result: the play it was for goes on, unless something superseded it.
void on_loaded(EngineState& state, LoadedFiles& loaded);
// Nothing waits for a load any more (a stop, a new play, the device gone).
void drop_load(EngineState& state);
// True when building the voice's audio with `params` would wait for the decode's end.
bool voice_audio_waits(const DecodedAudio& audio, const records::ProcessParams& params);

// Sample playback commands.
void handle(EngineState& state, const Play& c);
void handle(EngineState& state, const Pause& c);
void handle(EngineState& state, const Resume& c);
void handle(EngineState& state, const Stop& c);
void handle(EngineState& state, const Seek& c);
void handle(EngineState& state, const SetLoop& c);
void handle(EngineState& state, const SetParams& c);

// The wake-up loop; returns when the command or the event channel disconnects.
void run_audio_engine(EngineState& state, base::Receiver<EngineCommand>& commands);

}  // namespace vesk::audio
