/*
 * Turns one queued database row into an outcome holding either MIDI values, audio values or a
 * failure message. The row is fetched afresh, its name and folders are parsed once, and the path
 * decides whether the MIDI or the audio branch runs. Both branches fill the metadata first and the
 * measured values after it, and search text is added last because it is built from the finished
 * metadata. Note rolls are made in three steps: notes packed into words, words thinned to the cap,
 * words written out as bytes.
 */
#include "indexer/analyze_job.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "analysis/analyze_audio_file.hpp"
#include "base/saturating.hpp"
#include "db/index_text.hpp"
#include "detect/key_profiles.hpp"
#include "indexer/audio_metadata.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "meta/resolve_metadata.hpp"
#include "midi/drum_class.hpp"
#include "midi/midi_file.hpp"
#include "midi/midi_part.hpp"
#include "midi/midi_path.hpp"
#include "midi/note_selection.hpp"

namespace vesk::indexer {
namespace {

// The key-profile correlation a MIDI file's key needs.
constexpr float kMidiKeyCorrelation = 0.75F;
// The longest a note counts towards a MIDI file's key, in beats.
constexpr double kKeyWeightCap = 4.0;
// The duration the name and tags are first resolved with, before the file is decoded.
constexpr double kGuessedSeconds = 45.0;
// Serves both as the fallback when neither name nor file gives a tempo and as the value a file
// tempo must differ from to beat a bare number in the name.
constexpr double kDefaultMidiBpm = 120.0;

// Channels count from zero here, so this is the one musicians call channel 10.
constexpr std::uint8_t kDrumChannel = 9;

// An outcome about the file as `job` knew it; the store keeps it only while the row
// still names that path, size and time.
db::AnalysisOutcome outcome_for(const db::AnalysisJob& job) {
    db::AnalysisOutcome out;
    out.path = job.path;
    out.id = job.id;
    out.size = job.size;
    out.mtime = job.mtime;
    return out;
}

// Metadata and index text keep their defaults; analyze_job recognises the failure by the type held
// in `result`.
db::AnalysisOutcome failed(const db::AnalysisJob& job, std::string message) {
    db::AnalysisOutcome out = outcome_for(job);
    out.result = db::AnalysisFailed{std::move(message)};
    return out;
}

bool in_drum_range(std::uint8_t pitch) {
    return pitch >= 35 && pitch <= 59;
}

// The part a file's notes play, for a file whose name names none.
std::optional<std::string> part_from_notes(std::span<const midi::MidiNote> notes) {
    if (notes.empty())
        return std::nullopt;
    // Nothing left after removing the drum notes means the whole file is drums.
    const std::vector<midi::MidiNote> melodic = midi::non_drum_notes(notes);
    if (melodic.empty())
        return "Drums";
    // A kit may also be played on ordinary channels. This is tried only when no note was removed
    // as a drum and there are at least four notes, since fewer say too little.
    if (melodic.size() == notes.size() && notes.size() > 3) {
        std::size_t in_range = 0;
        bool kick = false, snare = false, hat = false;
        for (const midi::MidiNote& n : notes) {
            in_range += in_drum_range(n.pitch) ? 1 : 0;
            kick = kick || n.pitch == 35 || n.pitch == 36;
            snare = snare || n.pitch == 38 || n.pitch == 40;
            hat = hat || n.pitch == 42 || n.pitch == 44 || n.pitch == 46;
        }
        // Whole-number form of "at least 85 %": of 20 notes, 17 must lie in 35-59 (1700 >= 1700).
        // Kick, snare and hat must each occur too, so a low melody in that range isn't enough.
        if (100 * in_range >= 85 * notes.size() && kick && snare && hat)
            return "Drums";
    }
    const auto groups = midi::group_chord_notes(melodic);
    std::size_t chords = 0;
    for (const auto& g : groups)
        chords += g.size() >= 3 ? 1 : 0;
    // Half the groups suffice: with 4 groups, 2 of three or more notes make it "Chords".
    if (2 * chords >= groups.size())
        return "Chords";
    std::vector<std::uint8_t> pitches = midi::note_pitches(melodic);
    std::sort(pitches.begin(), pitches.end());
    // The upper median, so a few stray notes don't decide. Pitches 36, 39, 41, 43 give index 2,
    // which is 41, hence "Bass".
    return pitches[pitches.size() / 2] < 48 ? "Bass" : "Melody";
}

// A bare number of the name wins over the file's tempo only when the file keeps the
// 120 BPM that sequencers write by default.
void decide_midi_tempo(meta::ResolvedMetadata& m, const meta::NameMetadata& name,
                       const std::optional<double>& file_tempo) {
    // Each branch sets `m.bpm`; analyze_midi relies on that when it divides by it.
    if (name.bpm) {
        m.bpm = name.bpm;
        m.bpm_source = meta::kSourceName;
    } else if (!name.bpm_candidates.empty()) {
        if (file_tempo && std::abs(*file_tempo - kDefaultMidiBpm) > 0.005) {
            m.bpm = file_tempo;
            m.bpm_source = meta::kSourceMetadata;
        } else {
            m.bpm = name.bpm_candidates.front();
            m.bpm_source = meta::kSourceName;
        }
    } else if (file_tempo) {
        m.bpm = file_tempo;
        m.bpm_source = meta::kSourceMetadata;
    } else {
        m.bpm = kDefaultMidiBpm;
        m.bpm_source = meta::kSourceMetadata;
    }
}

// Pitch classes weighted by note length, the lowest note of each chord counted twice.
void decide_midi_key(meta::ResolvedMetadata& m, std::span<const midi::MidiNote> notes,
                     std::uint8_t drum_mode) {
    const std::vector<midi::MidiNote> selected = midi::key_source_notes(notes, drum_mode);
    std::array<double, 12> bins{};
    // Keeps a long drone from drowning the other notes: 16 beats weigh 4.
    const auto weight = [](const midi::MidiNote& n) {
        return std::min(n.length, kKeyWeightCap);
    };
    for (const midi::MidiNote& n : selected)
        bins[n.pitch % 12] += weight(n);
    // Second pass for the lowest notes, on top of the weight they got above. A C major triad held
    // for 4 beats ends as C 8, E 4, G 4.
    for (const auto& group : midi::group_chord_notes(selected)) {
        if (group.empty())
            continue;
        const midi::MidiNote* low = &group.front();
        for (const midi::MidiNote& n : group)
            if (n.pitch < low->pitch)
                low = &n;
        bins[low->pitch % 12] += weight(*low);
    }
    std::array<float, 12> chroma{};
    for (std::size_t i = 0; i < 12; ++i)
        chroma[i] = static_cast<float>(bins[i]);
    const detect::KeyEstimate key = detect::match_key_profiles(chroma);
    // A weak match leaves `m` untouched, so the file stays without a key.
    if (key.mode != keys::kNoKey && key.correlation >= kMidiKeyCorrelation) {
        m.key_mode = key.mode;
        m.key_pc = key.tonic;
        m.key_source = meta::kSourceAudio;
    }
}

// Writes each word lowest byte first by shifting, so the stored bytes don't depend on the
// machine's byte order: 0x643C803F becomes 3F 80 3C 64.
db::Blob roll_bytes(const std::vector<std::uint32_t>& words) {
    db::Blob out;
    out.reserve(words.size() * 4);
    for (const std::uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<std::uint8_t>(w >> shift));
    return out;
}

db::AnalysisOutcome analyze_midi(const db::AnalysisJob& row, const meta::NameMetadata& name) {
    auto loaded = midi::load_midi_file(std::filesystem::path(row.path));
    if (!loaded)
        return failed(row, loaded.error().message);
    const midi::MidiFile& file = *loaded;

    // What the name says comes first; the notes only fill in a missing category.
    meta::ResolvedMetadata m = midi::midi_part_from_name(name);
    if (!m.category)
        m.category = part_from_notes(file.notes);
    decide_midi_tempo(m, name, file.tempo);

    // Has to follow the category, which it reads. One note on the drum channel is enough to limit
    // drum treatment to that channel; only without any does a "Drums" category make every note a
    // drum.
    std::uint8_t drum_mode = midi::kDrumModeNone;
    if (std::any_of(file.notes.begin(), file.notes.end(),
                    [](const midi::MidiNote& n) { return n.channel == kDrumChannel; }))
        drum_mode = midi::kDrumModeChannel10;
    else if (m.category == "Drums")
        drum_mode = midi::kDrumModeAll;

    if (m.key_mode == keys::kNoKey)
        decide_midi_key(m, file.notes, drum_mode);

    db::MidiValues values;
    // The tiny minimum keeps an empty file's zero length from becoming a division by zero in the
    // encoder.
    values.roll = roll_bytes(
        thin_note_roll(encode_note_roll(file.notes, std::max(file.length_beats, 1e-9), drum_mode)));
    // 12 beats at 120 BPM last 6 seconds.
    values.duration = 60.0 * file.length_beats / *m.bpm;
    values.beats = file.length_beats;
    values.bar_beats = file.beats_per_bar;

    db::AnalysisOutcome out = outcome_for(row);
    out.metadata = std::move(m);
    out.result = std::move(values);
    return out;
}

db::AudioValues audio_values(const analysis::AnalysisResult& r) {
    db::AudioValues v;
    v.duration_s = r.duration_s;
    v.sample_rate = r.sample_rate;
    v.channels = r.channels;
    v.bit_depth = r.bit_depth;
    v.peak_db = r.peak_db;
    v.loudness_lufs = r.loudness_lufs;
    v.peaks.assign(r.peaks.begin(), r.peaks.end());
    // Stays empty when the analysis produced no feature vector.
    if (r.features)
        v.features.emplace(r.features->vector.begin(), r.features->vector.end());
    return v;
}

db::AnalysisOutcome analyze_audio(const db::AnalysisJob& row, const meta::NameMetadata& name) {
    const std::filesystem::path path(row.path);
    const meta::FileTags tags = meta::read_file_tags(path);
    // Decoding skips the key search when the name or the tags already give a key.
    const bool need_key =
        meta::resolve_name_and_tags(name, tags, kGuessedSeconds).key_mode == keys::kNoKey;
    auto analysed = analysis::analyze_audio_file(path, need_key, true);
    if (!analysed)
        return failed(row, analysed.error().message);
    const analysis::AnalysisResult& r = *analysed;

    meta::ResolvedMetadata m = audio_metadata(name, tags, r);

    db::AnalysisOutcome out = outcome_for(row);
    out.metadata = std::move(m);
    out.result = audio_values(r);
    return out;
}

}  // namespace

// `length_beats` must be above zero, as it divides every start and length. Drum tones have the top
// bit set, which MIDI pitches (0-127) never do, so a reader can tell the two apart.
std::vector<std::uint32_t> encode_note_roll(std::span<const midi::MidiNote> notes,
                                            double length_beats, std::uint8_t drum_mode) {
    std::vector<std::uint32_t> words;
    words.reserve(notes.size());
    for (const midi::MidiNote& n : notes) {
        const std::uint32_t tone = midi::is_drum_note(drum_mode, n.channel)
                                       ? 0x80U + midi::drum_class_number(n.pitch)
                                       : n.pitch;
        // saturating_cast and round_saturating give 0 for not-a-number.
        const std::uint32_t start = std::min<std::uint32_t>(
            base::saturating_cast<std::uint8_t>(std::floor(n.start / length_beats * 255.0)), 254);
        // Rounds where the start is floored: 2 of 4 beats is 127.5 and gives 128. The minimum of 1
        // keeps very short notes from having no length.
        const std::uint32_t length = std::max<std::uint32_t>(
            base::round_saturating<std::uint8_t>(n.length / length_beats * 255.0), 1);
        // Velocity is widened before the shift so that the top byte is formed in unsigned
        // arithmetic.
        words.push_back(start | length << 8 | tone << 16
                        | static_cast<std::uint32_t>(n.velocity) << 24);
    }
    return words;
}

std::vector<std::uint32_t> thin_note_roll(std::vector<std::uint32_t> words) {
    if (words.size() <= kMaxRollNotes)
        return words;
    const auto start = [](std::uint32_t w) {
        return w & 0xFFU;
    };
    const auto length = [](std::uint32_t w) {
        return (w >> 8) & 0xFFU;
    };
    const auto tone = [](std::uint32_t w) {
        return (w >> 16) & 0xFFU;
    };
    // Puts repeats of a start and tone side by side with the longest in front, which is what the
    // removal below needs. Words equal in all three keep their earlier order.
    std::stable_sort(words.begin(), words.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (start(a) != start(b))
            return start(a) < start(b);
        if (tone(a) != tone(b))
            return tone(a) < tone(b);
        return length(a) > length(b);
    });
    // Keeps the first of each run, thus the longest; velocity plays no part.
    const auto last =
        std::unique(words.begin(), words.end(), [&](std::uint32_t a, std::uint32_t b) {
            return start(a) == start(b) && tone(a) == tone(b);
        });
    words.erase(last, words.end());
    if (words.size() <= kMaxRollNotes)
        return words;
    // With 300 words left the step is 300 / 256, about 1.17, so the last word kept is number 298,
    // counting from 0.
    return midi::decimate_roll(words, static_cast<double>(words.size()) / kMaxRollNotes, 0,
                               kMaxRollNotes);
}

db::AnalysisOutcome analyze_job(db::Db& db, const db::AnalysisJob& job) {
    auto read = db::analysis_job_row(db, job.id);
    // A failed read and a missing row end the same way, and both must be ruled out before the
    // double dereference below.
    if (!read || !*read)
        return failed(job, "No longer in the library");
    const db::AnalysisJob& row = **read;

    const meta::NameMetadata name = meta::parse_name_metadata(row.name, db::dir_segments(row.dir));
    db::AnalysisOutcome out =
        midi::is_midi_path(row.path) ? analyze_midi(row, name) : analyze_audio(row, name);
    // A failed outcome has no resolved metadata to index, so its text stays empty.
    if (!std::holds_alternative<db::AnalysisFailed>(out.result))
        out.index_text = db::fts_text(row.source_name, row.dir, row.name, row.ext, out.metadata);
    return out;
}

}  // namespace vesk::indexer
