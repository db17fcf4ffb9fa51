#include "indexer/analyze_job.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/analysis_queue.hpp"
#include "db/library_db.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "midi/drum_class.hpp"
#include "midi/midi_file.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"
#include "test_support/tools.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

// A library with one source folder; rows go in through the scan upsert, so each job
// is exactly what the indexer would queue.
struct Library {
    test::TempDir tmp;
    std::shared_ptr<db::Db> db = db::testing::open_test_library(tmp);
    fs::path root = tmp / "Samples";
    std::int64_t source_id = 0;

    Library() {
        fs::create_directories(root);
        source_id = *db::add_source_row(*db, root.string());
    }

    fs::path write(const std::string& rel, const std::vector<std::uint8_t>& bytes) const {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    fs::path wav(const std::string& rel, const test::Audio& audio) const {
        const fs::path p = root / rel;
        fs::create_directories(p.parent_path());
        test::write_wav(p, audio);
        return p;
    }

    // The row's job, as the pending-jobs query hands it out.
    db::AnalysisJob add(const fs::path& file) const {
        const fs::path rel = fs::relative(file, root);
        db::ScannedFile f;
        f.path = file.string();
        f.dir = rel.parent_path().generic_string();
        f.name = file.stem().string();
        std::string ext = file.extension().string().substr(1);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        f.ext = ext;
        f.size = static_cast<std::int64_t>(fs::file_size(file));
        f.mtime = 1'700'000'000;
        const std::vector<db::ScannedFile> files{f};
        EXPECT_TRUE(db::upsert_scanned_samples(*db, source_id, "Samples", files));
        auto jobs = db::pending_analysis_jobs(*db, source_id);
        EXPECT_TRUE(jobs);
        for (const auto& job : *jobs)
            if (job.path == f.path)
                return job;
        ADD_FAILURE() << "no job for " << f.path;
        return {};
    }

    db::AnalysisOutcome analyze(const fs::path& file) const { return analyze_job(*db, add(file)); }

    // Stores one outcome and returns the row's status.
    std::int64_t store(const db::AnalysisOutcome& outcome) const {
        const std::vector<db::AnalysisOutcome> batch{outcome};
        auto back = db::store_analysis(*db, batch);
        EXPECT_TRUE(back && back->empty());
        return db::testing::count(
            *db, "SELECT status FROM samples WHERE id = " + std::to_string(outcome.id));
    }
};

// --- audio -----------------------------------------------------------------------

struct AudioCase {
    const char* rel;  // under the source; converted from a WAV for other formats
    double seconds;
    std::optional<std::uint16_t> bits;
};

TEST(AnalyzeJob, AudioFilesOfEachFormatAreMeasuredAndStored) {
    Library lib;
    const test::Audio tone = test::tone(440.0, 2.0, 0.5, 44100, 2);
    const std::vector<AudioCase> cases = {
        {"Pack/Keys/Pluck 01.wav", 2.0, 16},
        {"Pack/Keys/Pluck 02.flac", 2.0, 16},
        {"Pack/Keys/Pluck 03.mp3", 2.0, std::nullopt},
    };
    const fs::path source_wav = lib.tmp / "source.wav";
    test::write_wav(source_wav, tone);
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.rel);
        const fs::path file = lib.root / c.rel;
        fs::create_directories(file.parent_path());
        if (file.extension() == ".wav")
            fs::copy_file(source_wav, file);
        else
            ASSERT_TRUE(test::ffmpeg_convert(source_wav, file));

        const db::AnalysisOutcome out = lib.analyze(file);
        const auto* audio = std::get_if<db::AudioValues>(&out.result);
        ASSERT_NE(audio, nullptr) << std::get<db::AnalysisFailed>(out.result).message;
        EXPECT_EQ(out.path, file.string());
        // MP3 adds encoder delay and padding: a few tens of milliseconds.
        EXPECT_NEAR(audio->duration_s, c.seconds, 0.1);
        EXPECT_EQ(audio->sample_rate, 44100U);
        EXPECT_EQ(audio->channels, 2U);
        if (c.bits) {
            EXPECT_EQ(audio->bit_depth, c.bits);
        }
        ASSERT_TRUE(audio->peak_db);
        EXPECT_NEAR(*audio->peak_db, 20.0 * std::log10(0.5), 0.5);
        EXPECT_TRUE(audio->loudness_lufs);
        EXPECT_EQ(audio->peaks.size(), 512U);
        ASSERT_TRUE(audio->features);
        EXPECT_EQ(audio->features->size(), 61U);
        // A pitched one-shot outside the drum categories keeps its root note.
        EXPECT_EQ(out.metadata.kind, meta::kKindOneShot);
        EXPECT_EQ(out.metadata.key_mode, 2);
        EXPECT_EQ(out.metadata.key_pc, 9);  // A
        EXPECT_EQ(out.metadata.key_source, meta::kSourceAudio);
        EXPECT_NE(out.index_text.find("pluck"), std::string::npos) << out.index_text;
        EXPECT_NE(out.index_text.find("keys"), std::string::npos) << out.index_text;
        EXPECT_NE(out.index_text.find(file.extension().string().substr(1)), std::string::npos);
        EXPECT_EQ(lib.store(out), 1);
    }
}

TEST(AnalyzeJob, AudioTempoComesOnlyFromListening) {
    Library lib;
    // The name says 120 BPM; the clicks play at 100.
    const fs::path file = lib.wav("Loops/Kick Loop 120 BPM.wav", test::clicks(100.0, 9.6));
    const db::AnalysisOutcome out = lib.analyze(file);
    ASSERT_TRUE(std::holds_alternative<db::AudioValues>(out.result));
    EXPECT_EQ(out.metadata.kind, meta::kKindLoop);
    EXPECT_EQ(out.metadata.category, "Kick");
    ASSERT_TRUE(out.metadata.bpm);
    EXPECT_NEAR(*out.metadata.bpm, 100.0, 1.0);
    EXPECT_EQ(out.metadata.bpm_source, meta::kSourceAudio);
}

// A tempo written in an audio file's name never reaches its row: each file is analysed
// once under a name with a tempo and once under a name without. The row holds the tempo
// heard (or none when nothing beats); a written BPM only picks which octave of the heard
// tempo is shown, with the beat grid at that octave, and still with source audio. A name
// whose tempo the beats contradict is the test above.
struct NamedTempoCase {
    const char* named;
    std::function<fs::path(const Library&, const std::string&)> write;
    std::optional<double> heard;  // under a name without a tempo
    std::optional<double> shown;  // under the name with one
};

TEST(AnalyzeJob, TheNamesTempoOnlyPicksTheOctaveOfTheHeardOne) {
    Library lib;
    const auto clicks = [](double bpm, double seconds) {
        return [=](const Library& l, const std::string& rel) {
            return l.wav(rel, test::clicks(bpm, seconds));
        };
    };
    // A held chord of three saws: no onsets, so no tempo to hear.
    const auto pad = [](const Library& l, const std::string& rel) {
        const fs::path p = l.root / rel;
        fs::create_directories(p.parent_path());
        const auto r = test::run_program(
            "sox", {"-D",     "-n",       "-r",     "44100",   "-c",       "2",    "-b",
                    "16",     p.string(), "synth",  "9.6",     "sawtooth", "220",  "sawtooth",
                    "261.63", "sawtooth", "329.63", "lowpass", "1200",     "gain", "-10"});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        return p;
    };
    const std::vector<NamedTempoCase> cases = {
        {"Pad 100bpm", pad, std::nullopt, std::nullopt},
        {"Dark Loop 124bpm Am", clicks(124.0, 16 * 60.0 / 124.0), 124.0, 124.0},
        // Beats at half the name's tempo: the prior hears them in double time.
        {"Half Loop 128bpm", clicks(64.0, 16 * 60.0 / 64.0), 128.0, 128.0},
        // Heard twice as fast as the name says: shown at the name's octave.
        {"Slow Loop 62bpm", clicks(124.0, 16 * 60.0 / 124.0), 124.0, 62.0},
        // A folder's BPM counts as the name's.
        {"62 BPM/Slow Loop", clicks(124.0, 16 * 60.0 / 124.0), 124.0, 62.0},
    };
    int n = 0;
    for (const NamedTempoCase& c : cases) {
        SCOPED_TRACE(c.named);
        const std::string plain = "Loop " + std::string(1, static_cast<char>('A' + n++));
        const db::AnalysisOutcome named =
            lib.analyze(c.write(lib, std::string("Loops/") + c.named + ".wav"));
        const db::AnalysisOutcome other = lib.analyze(c.write(lib, "Loops/" + plain + ".wav"));
        ASSERT_TRUE(std::holds_alternative<db::AudioValues>(named.result));
        ASSERT_TRUE(std::holds_alternative<db::AudioValues>(other.result));
        EXPECT_EQ(named.metadata.kind, meta::kKindLoop);
        EXPECT_EQ(other.metadata.bpm, c.heard);
        EXPECT_EQ(named.metadata.bpm, c.shown);
        EXPECT_EQ(named.metadata.bpm_source, other.metadata.bpm_source);
        EXPECT_EQ(named.metadata.bpm_source, c.heard ? meta::kSourceAudio : meta::kSourceNone);
        EXPECT_EQ(named.metadata.rhythm.has_value(), other.metadata.rhythm.has_value());
        if (named.metadata.rhythm && other.metadata.rhythm) {
            EXPECT_NEAR(named.metadata.rhythm->beat_seconds,
                        other.metadata.rhythm->beat_seconds * *c.heard / *c.shown, 1e-9);
        }
        EXPECT_EQ(lib.store(named), 1);
        const std::string row =
            "SELECT count(*) FROM samples WHERE id = " + std::to_string(named.id);
        EXPECT_EQ(db::testing::count(*lib.db, row + " AND bpm IS NULL AND bpm_source = 0"),
                  c.heard ? 0 : 1);
        if (c.shown) {
            EXPECT_EQ(db::testing::count(*lib.db, row + " AND bpm = " + std::to_string(*c.shown)
                                                      + " AND bpm_source = 3"),
                      1);
        }
    }
}

TEST(AnalyzeJob, KeyFromTheNameIsKeptAndLongFilesTakeTheWholeFileEstimate) {
    Library lib;
    // The name's key wins over what the tone says.
    const db::AnalysisOutcome named =
        lib.analyze(lib.wav("Pads/Pad F minor.wav", test::tone(440.0, 1.5)));
    ASSERT_TRUE(std::holds_alternative<db::AudioValues>(named.result));
    EXPECT_EQ(named.metadata.key_mode, 1);
    EXPECT_EQ(named.metadata.key_pc, 5);
    EXPECT_EQ(named.metadata.key_source, meta::kSourceName);

    // 40 s of noise: no root note, no name key, a one-shot; a song length takes the
    // estimate from the whole file, marked as an estimate.
    const db::AnalysisOutcome song =
        lib.analyze(lib.wav("Field/Ambience One Shot.wav", test::noise(40.0)));
    const auto* audio = std::get_if<db::AudioValues>(&song.result);
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(audio->duration_s, 40.0, 0.01);
    EXPECT_EQ(song.metadata.kind, meta::kKindOneShot);
    EXPECT_NE(song.metadata.key_mode, 255);
    EXPECT_EQ(song.metadata.key_source, meta::kSourceEstimate);
}

// --- failures ----------------------------------------------------------------------

TEST(AnalyzeJob, FilesThatCannotBeReadGiveFailedOutcomesStoredAsFailed) {
    Library lib;
    const fs::path garbage = lib.write("Bad/Noise.wav", std::vector<std::uint8_t>(4000, 0x5A));
    const fs::path empty = lib.write("Bad/Empty.flac", {});
    const fs::path not_midi = lib.write("Bad/Song.mid", {'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
    const fs::path vanished = lib.write("Bad/Gone.wav", {1, 2, 3});
    const db::AnalysisJob vanished_job = lib.add(vanished);
    fs::remove(vanished);

    // A header that promises audio and then stops.
    const fs::path full = lib.wav("Bad/Cut.wav", test::tone(220.0, 1.0));
    fs::resize_file(full, 44);

    const std::vector<db::AnalysisOutcome> outcomes = {
        lib.analyze(garbage), lib.analyze(empty), lib.analyze(not_midi),
        analyze_job(*lib.db, vanished_job), lib.analyze(full)};
    for (const db::AnalysisOutcome& out : outcomes) {
        SCOPED_TRACE(out.path);
        const auto* failure = std::get_if<db::AnalysisFailed>(&out.result);
        ASSERT_NE(failure, nullptr);
        EXPECT_FALSE(failure->message.empty());
        EXPECT_NE(failure->message, "No longer in the library");
        EXPECT_EQ(lib.store(out), 2);
    }
}

TEST(AnalyzeJob, ARowDeletedAfterQueueingIsNoLongerInTheLibrary) {
    Library lib;
    const db::AnalysisJob job = lib.add(lib.wav("Kick.wav", test::tone(60.0, 0.3)));
    const std::vector<std::int64_t> ids{job.id};
    ASSERT_TRUE(db::delete_samples(*lib.db, ids));
    const db::AnalysisOutcome out = analyze_job(*lib.db, job);
    const auto* failure = std::get_if<db::AnalysisFailed>(&out.result);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->message, "No longer in the library");
    EXPECT_EQ(out.id, job.id);
    EXPECT_EQ(out.path, job.path);
}

// --- MIDI --------------------------------------------------------------------------

struct Note {
    std::uint32_t tick, ticks;  // start and length at 480 per beat
    std::uint8_t pitch, channel = 0, velocity = 100;
};

void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = std::uint8_t(v & 0x7F);
    while (v >>= 7)
        bytes[n++] = std::uint8_t((v & 0x7F) | 0x80);
    while (n > 0)
        out.push_back(bytes[--n]);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(std::uint8_t(v >> s));
}

// A format 0 file at 480 ticks per beat; an end-of-track at `end_tick` sets its length.
std::vector<std::uint8_t> smf(const std::vector<Note>& notes, std::optional<double> bpm,
                              std::uint32_t end_tick = 1920) {
    struct Event {
        std::uint32_t tick;
        int order;  // note-offs before note-ons at the same tick
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Event> events;
    if (bpm) {
        const auto us = static_cast<std::uint32_t>(std::lround(60'000'000.0 / *bpm));
        events.push_back(
            {0,
             0,
             {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)}});
    }
    for (const Note& n : notes) {
        events.push_back({n.tick, 2, {std::uint8_t(0x90 | n.channel), n.pitch, n.velocity}});
        events.push_back({n.tick + n.ticks, 1, {std::uint8_t(0x80 | n.channel), n.pitch, 0}});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
    });
    std::vector<std::uint8_t> track;
    std::uint32_t now = 0;
    for (const Event& e : events) {
        put_vlq(track, e.tick - now);
        now = e.tick;
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
    }
    put_vlq(track, end_tick > now ? end_tick - now : 0);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put_be32(out, std::uint32_t(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

std::vector<std::uint32_t> roll_words(const db::MidiValues& midi) {
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i + 3 < midi.roll.size(); i += 4)
        words.push_back(std::uint32_t(midi.roll[i]) | std::uint32_t(midi.roll[i + 1]) << 8
                        | std::uint32_t(midi.roll[i + 2]) << 16
                        | std::uint32_t(midi.roll[i + 3]) << 24);
    return words;
}

std::vector<Note> triads() {
    // C, F, G major triads, one bar each.
    std::vector<Note> notes;
    const std::uint8_t roots[] = {60, 65, 67};
    for (std::uint32_t i = 0; i < 3; ++i)
        for (const int step : {0, 4, 7})
            notes.push_back({i * 1920, 1920, std::uint8_t(roots[i] + step)});
    return notes;
}

struct MidiCase {
    const char* rel;
    std::vector<Note> notes;
    std::optional<double> file_bpm;
    std::optional<std::string> category;
    double bpm;
    std::uint8_t bpm_source;
    std::uint8_t key_mode;  // 255: none
    std::uint8_t key_pc;
    std::uint8_t key_source;
    bool drum_roll;  // roll bytes 2 hold drum classes
};

TEST(AnalyzeJob, MidiFilesGetPartTempoKeyAndRoll) {
    Library lib;
    const std::vector<Note> kit = {{0, 240, 36}, {480, 240, 38}, {240, 120, 42}, {720, 120, 42}};
    std::vector<Note> channel10 = kit;
    for (Note& n : channel10)
        n.channel = 9;
    const std::vector<Note> bassline = {
        {0, 480, 36}, {480, 480, 39}, {960, 480, 43}, {1440, 480, 41}};
    constexpr std::uint8_t kName = meta::kSourceName, kFile = meta::kSourceMetadata,
                           kNotes = meta::kSourceAudio, kNone = meta::kSourceNone;
    const std::vector<MidiCase> cases = {
        // tempo: no number in the name, none in the file
        {"Midi/Idea.mid", {}, std::nullopt, std::nullopt, 120.0, kFile, 255, 0, kNone, false},
        // a bare number beats the file's default 120, not another file tempo
        {"Midi/Idea 128.mid", {}, 120.0, std::nullopt, 128.0, kName, 255, 0, kNone, false},
        {"Midi/Other/Idea 128.mid", {}, 96.0, std::nullopt, 96.0, kFile, 255, 0, kNone, false},
        // a number marked as BPM always wins
        {"Midi/Take 90 BPM.mid", {}, 96.0, std::nullopt, 90.0, kName, 255, 0, kNone, false},
        // drums on channel 10, and a kit played on channel 1
        {"Midi/Ch10/Pattern.mid", channel10, 100.0, "Drums", 100.0, kFile, 255, 0, kNone, true},
        {"Midi/Ch1/Pattern.mid", kit, std::nullopt, "Drums", 120.0, kFile, 255, 0, kNone, true},
        // chords by name and by notes; the key comes from the notes or from the name
        {"Midi/Progression Idea.mid", triads(), std::nullopt, "Chords", 120.0, kFile, 0, 0, kNotes,
         false},
        {"Midi/Idea in C.mid", triads(), std::nullopt, "Chords", 120.0, kFile, 0, 0, kName, false},
        // C, E flat, G, F: C minor from the notes
        {"Midi/Low Idea.mid", bassline, std::nullopt, "Bass", 120.0, kFile, 1, 0, kNotes, false},
        {"Midi/Lead in D minor.mid", bassline, std::nullopt, "Melody", 120.0, kFile, 1, 2, kName,
         false},
    };
    for (const MidiCase& c : cases) {
        SCOPED_TRACE(c.rel);
        const fs::path file = lib.write(c.rel, smf(c.notes, c.file_bpm, 3 * 1920));
        const db::AnalysisOutcome out = lib.analyze(file);
        const auto* midi = std::get_if<db::MidiValues>(&out.result);
        ASSERT_NE(midi, nullptr) << std::get<db::AnalysisFailed>(out.result).message;
        const meta::ResolvedMetadata& m = out.metadata;
        EXPECT_EQ(m.kind, meta::kKindMidi);
        EXPECT_EQ(m.category, c.category);
        ASSERT_TRUE(m.bpm);
        EXPECT_DOUBLE_EQ(*m.bpm, c.bpm);
        EXPECT_EQ(m.bpm_source, c.bpm_source);
        EXPECT_EQ(m.key_mode, c.key_mode);
        if (c.key_mode != 255) {
            EXPECT_EQ(m.key_pc, c.key_pc);
        }
        EXPECT_EQ(m.key_source, c.key_source);
        EXPECT_DOUBLE_EQ(midi->beats, 12.0);
        EXPECT_DOUBLE_EQ(midi->bar_beats, 4.0);
        EXPECT_DOUBLE_EQ(midi->duration, 60.0 * 12.0 / c.bpm);
        const std::vector<std::uint32_t> words = roll_words(*midi);
        ASSERT_EQ(words.size(), c.notes.size());
        for (const std::uint32_t w : words)
            EXPECT_EQ(((w >> 16) & 0xFF) >= 0x80, c.drum_roll) << std::hex << w;
        EXPECT_NE(out.index_text.find("midi"), std::string::npos) << out.index_text;
        EXPECT_EQ(lib.store(out), 1);
    }
}

TEST(AnalyzeJob, LongMidiRollsAreThinnedTo256Words) {
    Library lib;
    std::vector<Note> notes;
    for (std::uint32_t i = 0; i < 600; ++i)  // 600 notes over 32 bars, every 8th of a beat
        notes.push_back({i * 60, 60, std::uint8_t(40 + i % 40)});
    const db::AnalysisOutcome out =
        lib.analyze(lib.write("Midi/Busy.mid", smf(notes, 140.0, 128 * 480)));
    const auto* midi = std::get_if<db::MidiValues>(&out.result);
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->roll.size(), 4 * kMaxRollNotes);
    const std::vector<std::uint32_t> words = roll_words(*midi);
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end(), [](std::uint32_t a, std::uint32_t b) {
        return (a & 0xFF) < (b & 0xFF);
    }));
}

// --- the note roll -----------------------------------------------------------------

TEST(NoteRoll, EncodesStartLengthToneAndVelocity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        midi::MidiNote note;
        std::uint8_t drum_mode;
        std::uint32_t word;
    };
    const std::vector<Case> cases = {
        // start 1 of 4 beats: floor(63.75); length 2 of 4: 127.5 rounds away from zero
        {{1.0, 2.0, 60, 100, 0}, midi::kDrumModeNone, 63U | 128U << 8 | 60U << 16 | 100U << 24},
        // a start at the very end stays below 255; a note past the end is cut at 255
        {{4.0, 9.0, 61, 1, 0}, midi::kDrumModeNone, 254U | 255U << 8 | 61U << 16 | 1U << 24},
        // a very short note keeps a length of 1; not-a-number starts at 0
        {{nan, 0.0001, 62, 127, 0}, midi::kDrumModeNone, 0U | 1U << 8 | 62U << 16 | 127U << 24},
        {{0.0, nan, 63, 5, 0}, midi::kDrumModeNone, 0U | 1U << 8 | 63U << 16 | 5U << 24},
        // drums: channel 10 in mode 1, every note in mode 2
        {{0.0, 1.0, 36, 90, 9}, midi::kDrumModeChannel10, 0U | 64U << 8 | 0x80U << 16 | 90U << 24},
        {{0.0, 1.0, 36, 90, 0}, midi::kDrumModeChannel10, 0U | 64U << 8 | 36U << 16 | 90U << 24},
        {{0.0, 1.0, 46, 90, 0}, midi::kDrumModeAll, 0U | 64U << 8 | 0x84U << 16 | 90U << 24},
        {{0.0, 1.0, 49, 90, 3}, midi::kDrumModeAll, 0U | 64U << 8 | 0x86U << 16 | 90U << 24},
        {{0.0, 1.0, 30, 90, 9}, midi::kDrumModeChannel10, 0U | 64U << 8 | 0x85U << 16 | 90U << 24},
    };
    for (const Case& c : cases) {
        const std::vector<midi::MidiNote> one{c.note};
        const auto words = encode_note_roll(one, 4.0, c.drum_mode);
        ASSERT_EQ(words.size(), 1U);
        EXPECT_EQ(words[0], c.word) << std::hex << words[0] << " pitch " << int(c.note.pitch);
    }
}

TEST(NoteRoll, ThinningKeepsTheLongestRepeatThenEveryNthWord) {
    const auto word = [](std::uint32_t start, std::uint32_t length, std::uint32_t tone) {
        return start | length << 8 | tone << 16 | 64U << 24;
    };
    // Within the cap nothing changes, order included.
    const std::vector<std::uint32_t> few = {word(9, 1, 60), word(1, 1, 60)};
    EXPECT_EQ(thin_note_roll(few), few);

    // 300 distinct words in reverse order: sorted, then word floor(i * 300 / 256).
    std::vector<std::uint32_t> distinct;
    for (std::uint32_t i = 300; i-- > 0;)
        distinct.push_back(word(i / 2, 3, 40 + i % 2));
    const auto thinned = thin_note_roll(distinct);
    ASSERT_EQ(thinned.size(), 256U);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t k = i * 300 / 256;
        EXPECT_EQ(thinned[i], word(k / 2, 3, 40 + k % 2)) << i;
    }

    // Repeats of a start and pitch collapse to the longest; what is left fits.
    std::vector<std::uint32_t> repeats;
    for (std::uint32_t i = 0; i < 200; ++i) {
        repeats.push_back(word(i, 2, 50));
        repeats.push_back(word(i, 7, 50));
    }
    const auto kept = thin_note_roll(repeats);
    ASSERT_EQ(kept.size(), 200U);
    for (std::uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(kept[i], word(i, 7, 50));
}

}  // namespace
}  // namespace vesk::indexer
