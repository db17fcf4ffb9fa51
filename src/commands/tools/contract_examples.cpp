// The program's side of the contract with the page: one JSON example of every result
// record and event payload, written by the program's own writers, and the names of the
// commands the program answers. The page's tests load these files as the answers of
// their fake host, so a page that reads a field the program does not write fails there.
//
//   contract_examples DIR          writes DIR/commands.json, DIR/results/*.json and
//                                  DIR/events/*.json (DIR/results/{command}.json is
//                                  the answer of that command)
//   contract_examples --check DIR  exits 1, naming the files, when DIR differs

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/playback_status.hpp"
#include "base/json/writer.hpp"
#include "capture/capture_sources.hpp"
#include "capture/take_events.hpp"
#include "commands/command_table.hpp"
#include "midi_kit/kit_slot.hpp"
#include "records/device_results.hpp"
#include "records/events.hpp"
#include "records/json_text.hpp"
#include "records/library_lists.hpp"
#include "records/library_results.hpp"
#include "records/library_stats.hpp"
#include "records/midi_results.hpp"
#include "records/pitch_profile.hpp"
#include "records/sample.hpp"
#include "records/similar.hpp"
#include "records/sound_map.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk;
using Files = std::map<std::string, std::string>;  // relative path -> text

// Builds a fully filled row whose values agree with each other: 4 seconds at 120 BPM make 8 beats,
// or two bars of 4, and pitch class 9 with mode 1 is the "A minor" in the key text. Only the id
// and name vary. The times are constants, because --check compares bytes and a clock value would
// differ on every run.
records::Sample example_sample(std::int64_t id, const std::string& name) {
    records::Sample s;
    s.id = id;
    s.source_id = 1;
    s.name = name;
    s.ext = "wav";
    s.dir = "Drums/Loops";
    s.pack = "Drums";
    s.path = "/home/me/Samples/Drums/Loops/" + name + ".wav";
    s.duration = 4.0;
    s.sample_rate = 44100;
    s.channels = 2;
    s.bit_depth = 24;
    s.bpm = 120.0;
    s.bpm_source = "name";
    s.key = "A minor";
    s.key_source = "audio";
    s.key_pc = 9;
    s.key_mode = 1;
    s.camelot = "8A";
    s.kind = "loop";
    s.category = "drums";
    s.tags = {"drums", "loop"};
    s.user_tags = {"mine"};
    s.peak_db = -0.5;
    s.loudness = -11.25;
    s.peaks = "AAECAw==";
    s.status = 1;
    s.favorite = true;
    s.online = true;
    s.play_count = 3;
    s.created = 1700000000;
    s.added = 1700000100;
    s.beats = 8.0;
    s.bar_beats = 4.0;
    s.rhythm = records::Rhythm{0.01, 0.5, 0, 4, 2};
    return s;
}

// Writes a record through the program's own JSON writer and ends it with a newline. The newline is
// part of the compared text, so examples built by hand below add it too.
template <class T>
std::string text(const T& record) {
    return records::to_json_text(record) + "\n";
}

// Builds the answers in memory, keyed by relative path, so that writing and checking work from the
// same map. The values are literals, which keeps the text the same from run to run.
Files results() {
    Files f;
    const records::Sample kick = example_sample(7, "kick loop 120bpm Am");
    const records::Sample snare = example_sample(8, "snare loop 120bpm Am");
    // The command name becomes the file name. A second put under the same name replaces the first.
    const auto put = [&f](const std::string& command, std::string json) {
        f["results/" + command + ".json"] = std::move(json);
    };

    put("query_samples", text(records::Page{2, 0, {kick, snare}}));
    // Wrapped in an optional so that it goes through the writer for an answer that may also be
    // empty.
    put("get_sample", text(std::optional<records::Sample>(kick)));
    put("get_samples", text(std::vector<records::Sample>{kick, snare}));
    put("set_user_tags", text(kick));
    put("set_sample_values", text(std::vector<records::Sample>{kick}));
    put("list_sources", text(std::vector<records::Source>{
                            {1, "/home/me/Samples", "Samples", true, 2, {"Old/Unused"}}}));
    put("list_collections",
        text(std::vector<records::Collection>{{3, "Favourite kicks", "#D9A441", 2}}));
    put("create_collection", text(records::Collection{4, "New", "#4A90D9", 0}));
    put("library_stats", text(records::LibraryStats{2, 1, 2, 0, 1, 1, 0}));
    put("index_progress", text(records::IndexProgress{true, 10, 4, 10, 1, false}));
    records::Facets facets{2, 2, 0, 0, {{"drums", 2}}, {0, 2}, {2, 0}, {}, {{"loop", 2}}};
    // Twelve pitch classes in two modes make 24 counters. The index is pitch class plus 12 times
    // mode, so 9 + 12 = 21 is A minor, the key of both example samples, hence the count of 2.
    facets.keys.assign(24, 0);
    facets.keys[9 + 12] = 2;
    put("get_facets", text(facets));
    // One rename that went through and one that was refused with a reason and keeps its old name,
    // so the page meets both shapes.
    put("rename_samples",
        text(std::vector<records::RenameResult>{{7, "kick", "kick 2", std::nullopt},
                                                {8, "snare", "snare", "The new name is empty"}}));
    put("file_dates", text(std::vector<records::FileDates>{{7, 1700000000, 1700000200}}));
    put("list_dirs", text(std::vector<records::DirNode>{{"Loops", "Drums/Loops", 2, false}}));
    put("list_subfolders", text(std::vector<records::Subfolder>{{"Drums", true}}));
    put("folder_candidates",
        text(std::vector<records::FolderCandidate>{
            {"/home/me/Samples", "Samples", {{"Drums", true}, {"Old", false}}}}));
    put("suggested_folders",
        text(std::vector<records::SuggestedFolder>{{"/home/me/Music", "Music"}}));
    put("saved_sounds_dir",
        text(records::SavedSoundsDir{"/home/me/Music/Brimloft Rururazer", true}));
    put("midi_outputs", text(records::MidiOutputs{{"Synth In"}, false, {true, "Synth In", 1}}));
    records::MidiInputs inputs;
    inputs.ports = {"DAW Out"};
    inputs.current = {true, "DAW Out"};
    inputs.status = {records::DawClockState::kRunning, 124.5};
    put("midi_inputs", text(inputs));
    // The first note has no drum role and the second is a kick, which shows the field both empty
    // and filled.
    put("midi_clip", text(records::MidiClip{{{0, 1, 60, 100, std::nullopt},
                                             {1, 0.5, 36, 90, records::DrumRole::kKick}},
                                            4,
                                            4,
                                            1,
                                            1}));
    {
        // The drum kit: a pinned kick, the other roles without a sample.
        const records::KitSampleRef kick_ref{7, "kick", "wav", "/home/me/Samples/kick.wav"};
        // The kit is a bare array with no record around it, so the array is opened and closed here
        // and each slot is added by its own writer.
        json::Writer w;
        w.begin_array();
        // One slot for each of the seven drum roles, in the order of the enum's values. A role
        // without a sample still gets its slot, so the page can rely on seven entries.
        for (std::size_t role = 0; role < 7; ++role) {
            midi_kit::KitSlot slot;
            slot.role = static_cast<records::DrumRole>(role);
            if (role == 0) {
                slot.sample = kick_ref;
                slot.chosen = true;
                slot.candidates = {kick_ref};
            }
            midi_kit::write_json(w, slot);
        }
        w.end_array();
        put("midi_kit", w.take() + "\n");
        // Pinning answers the whole kit again, so the text is reused. This has to come after the
        // "midi_kit" example: looking up a missing key in the map would add an empty file in its
        // place.
        put("set_midi_kit", f["results/midi_kit.json"]);
    }
    {
        json::Writer w;
        // The answer is only a path, so it is written as a single JSON string, with the writer
        // taking care of quotes and escapes.
        w.string("/home/me/Music/Brimloft Rururazer/Renders/C major (120 BPM).mid");
        put("save_midi", w.take() + "\n");
    }
    put("list_output_devices", text(records::OutputDevices{{"Built-in Audio"}, std::nullopt}));
    put("renders_usage", text(records::RendersUsage{
                             "/home/me/.cache/renders", {3, 3000}, {1, 1000}, {0, 0}, {1, 500}}));
    put("clear_renders",
        text(records::ClearRenders{
            {1, 1000}, 0, {"/home/me/.cache/renders", {2, 2000}, {0, 0}, {0, 0}, {1, 500}}}));
    put("list_takes", text(records::TakesListing{9, {kick}, 4096}));
    put("record_settings",
        text(records::RecordSettings{"24", "keep", "Ctrl+Shift+R",
                                     "/home/me/Music/Brimloft Rururazer/Recordings"}));
    {
        // Both setters answer the complete settings, not just the changed field, so one record
        // serves for the two files.
        const records::RecordSettings settings{"24", "keep", "Ctrl+Shift+R",
                                               "/home/me/Music/Brimloft Rururazer/Recordings"};
        put("set_record_settings", text(settings));
        put("set_record_shortcut", text(settings));
    }
    {
        // A take once saved: its row in the Recordings folder's source.
        records::Sample saved = example_sample(7, "kick loop 120bpm Am");
        // The saved file lies directly in the Recordings folder, so its directory within the
        // source is empty. The id stays 7, as in the other examples of this sample.
        saved.source_id = 2;
        saved.dir = "";
        saved.pack = "Recordings";
        saved.path = "/home/me/Music/Brimloft Rururazer/Recordings/kick loop 120bpm Am.wav";
        put("save_take", text(saved));
    }
    // These two commands answer a plain count, which their handlers turn to text without a record,
    // so the number is given directly.
    put("trash_takes", "2\n");
    put("clear_unsaved_takes", "1\n");
    {
        // Capture types have their own write_json overloads, so they use a Writer directly instead
        // of the text helper.
        capture::CaptureSources sources;
        sources.inputs = {{"Built-in Microphone", 2, 48000, true}, {"Interface", 4, 44100, false}};
        sources.apps = {{4242, "Player", std::nullopt, true}};
        sources.apps_supported = true;
        json::Writer w;
        capture::write_json(w, sources);
        put("record_sources", w.take() + "\n");
    }
    {
        json::Writer w;
        capture::write_json(w, capture::ArmNotice{"Brimloft Rururazer can't use the microphone",
                                                  std::string("microphone")});
        put("arm_take", w.take() + "\n");
    }
    put("waveform_detail", text(records::WaveformDetail{{"AAEC", "AwQF"}, 4.0}));
    put("list_installed_fonts",
        text(std::vector<records::FontInfo>{{"DejaVu Sans Mono", true}, {"DejaVu Sans", false}}));
    records::Similar similar;
    similar.target = kick;
    similar.items = {{snare, 0.875f}};
    similar.described = 2;
    similar.pending = 0;
    put("find_similar", text(similar));
    // A search that starts from a file or a recording has no library sample as its target. The
    // reset must come after "find_similar" is written, and the recording examples below reuse the
    // record in this state.
    similar.target.reset();
    put("similar_to_file", text(similar));
    records::PitchProfile profile;
    // Chroma has one entry per pitch class, counted from C, so index 9 is A. That agrees with the
    // 440 Hz set below, the A above middle C.
    profile.chroma[9] = 1.0f;
    profile.tonality = 0.5f;
    profile.hz = 440.0f;
    profile.clarity = 0.75f;
    put("pitch_profile", text(profile));
    put("stop_recording", text(similar));
    put("similar_to_recording", text(similar));
    put("sound_map", text(records::SoundMap{"loop-overall-1",
                                            2,
                                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                                            {{0, 0.25f, 0.75f, 2}},
                                            2,
                                            0,
                                            0,
                                            1,
                                            2}));
    put("map_matches", text(records::MapMatches{"AQ==", 1}));
    return f;
}

// Same scheme as the results, under the events folder and named after the event. The prefixes keep
// an event and a command of the same name apart.
Files events() {
    Files f;
    const auto put = [&f](const std::string& event, std::string json) {
        f["events/" + event + ".json"] = std::move(json);
    };
    json::Writer progress;
    // The values match the "index_progress" answer, but the event has a writer of its own, so its
    // text has to be produced separately.
    records::write_index_progress_event(progress,
                                        records::IndexProgress{true, 10, 4, 10, 1, false});
    put("index-progress", progress.take() + "\n");
    // Fields not set here keep their defaults and are written as such. The region ends at 4, the
    // same as the length, so the loop covers the whole sound.
    audio::PlaybackStatus playing;
    playing.id = 7;
    playing.state = "playing";
    playing.timeline = 0.5;
    playing.length = 4;
    playing.rate = 1;
    playing.region_end = 4;
    playing.looping = true;
    put("playback", audio::playback_status_json(playing) + "\n");
    put("lab-transport", text(records::LabTransport{true, 2.5, 120}));
    put("daw-tempo", text(records::DawTempo{124.5}));
    put("daw-clock", text(records::DawClock{records::DawClockState::kRunning, 124.5}));
    put("record-level", text(records::RecordLevel{0.25f, 1.5f, false}));
    put("take-landed", text(records::TakeLanded{12, false}));
    {
        capture::TakeStatus status;
        status.state = records::CaptureState::kRecording;
        status.source = "Built-in Microphone";
        status.seconds = 2.5;
        status.level = 0.25;
        status.bars = {0.125, 0.5};
        status.threshold = 0.0625;
        status.floor = 0.001;
        status.silent_for = 0.5;
        status.takes = 1;
        json::Writer w;
        capture::write_json(w, status);
        put("take-status", w.take() + "\n");
    }
    {
        json::Writer w;
        capture::write_json(
            w, capture::TakeNotice{"Saved the take", capture::NoticeTone::kInfo, std::nullopt});
        put("take-notice", w.take() + "\n");
    }
    // The payload is a bare number, so there is no record to write.
    put("quit-requested", "2\n");
    return f;
}

// Joins both maps and adds the command list, taken from the same table the program answers from,
// so a newly registered command shows up in commands.json without an edit here.
Files contract() {
    Files f = results();
    // Merge moves the entries over and would leave behind one whose key already exists; the two
    // folder prefixes rule that out.
    f.merge(events());
    json::Writer names;
    names.begin_array();
    // The set sorts the names, so registering commands in another order does not change the file.
    std::set<std::string> sorted;
    const shell::CommandTable table = commands::command_table();
    for (const auto name : table.names())
        sorted.emplace(name);
    for (const auto& name : sorted)
        names.string(name);
    names.end_array();
    f["commands.json"] = names.take() + "\n";
    return f;
}

// A missing file and an empty one both read as an empty string, which is why check() asks for
// existence separately.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Stops at the first file that cannot be written and returns 1; files written before it stay in
// place.
int write_all(const fs::path& dir, const Files& files) {
    for (const auto& [name, body] : files) {
        // The keys contain a folder, which has to exist before the stream can create the file.
        // Folders that are already there are left as they are.
        fs::create_directories((dir / name).parent_path());
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << body;
        // Also catches a file that could not be opened, since writing to an unopened stream sets
        // its error state.
        if (!out) {
            std::cerr << "contract_examples: cannot write " << (dir / name) << "\n";
            return 1;
        }
    }
    return 0;
}

// Compares in both directions: first every expected file against the disk, then the files on disk
// against the expected names. It counts instead of stopping, so one run names every difference.
int check(const fs::path& dir, const Files& files) {
    int differences = 0;
    for (const auto& [name, body] : files) {
        if (!fs::exists(dir / name) || read_file(dir / name) != body) {
            std::cerr << "contract_examples: " << name << " differs from the program's writers\n";
            ++differences;
        }
    }
    for (const char* sub : {"results", "events"}) {
        // A missing folder would make the directory iterator throw. Its expected files have
        // already been reported by the loop above.
        if (!fs::is_directory(dir / sub))
            continue;
        for (const auto& e : fs::directory_iterator(dir / sub)) {
            // Joined with a plain slash to match the map's keys on every platform, whatever
            // separator the file system uses.
            const std::string name = std::string(sub) + "/" + e.path().filename().string();
            if (!files.contains(name)) {
                std::cerr << "contract_examples: " << name << " is not written by the program\n";
                ++differences;
            }
        }
    }
    if (differences)
        std::cerr << "contract_examples: run it with the folder (without --check) to update\n";
    return differences ? 1 : 0;
}

}  // namespace

// Exit code 0 means written or equal, 1 a failed write or a difference, and 2 a wrong call, so a
// build script can tell a stale folder from a mistyped command line.
int main(int argc, char** argv) {
    // Starts after argv[0], so the sizes below count only the arguments the user typed.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1)
        return write_all(args[0], contract());
    if (args.size() == 2 && args[0] == "--check")
        return check(args[1], contract());
    std::cerr << "usage: contract_examples [--check] DIR\n";
    return 2;
}
