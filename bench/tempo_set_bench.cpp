// How the stored tempo, meter and bar start of generated loops and one-shots compare
// with what they were made to be. A sox-made kit is mixed into 4/4 drum loops at 70-100
// BPM (1-4 bars, three grooves), two-bar 3/4 loops at 100-140 BPM and 2 s guitar strums;
// each file is analysed once and then given the names a pack would give it (with its
// tempo as "NNbpm", with none, with an unrelated one), and each name goes through what
// the indexer stores for an audio file. Prints the counts; with a path argument also
// writes one line per file and name, so that two builds can be compared line by line.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

#include "analysis/analyze_audio_file.hpp"
#include "indexer/audio_metadata.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/sox_kit.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::test::GrooveStyle;

// These words become part of the names that are parsed for metadata, so changing one can change
// what is stored as well as the labels in the output.
const char* style_name(GrooveStyle s) {
    switch (s) {
        case GrooveStyle::rock:
            return "Rock";
        case GrooveStyle::four_floor:
            return "House";
        case GrooveStyle::backbeat:
            return "Backbeat";
        case GrooveStyle::waltz:
            return "Waltz";
        case GrooveStyle::waltz_snare:
            return "Waltz Snare";
    }
    return "";
}

// Whole values lose their decimals, so 94.0 gives "94", which keeps file names and labels short.
// Six significant digits are kept.
std::string number(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", x);
    return buf;
}

// Writes n in base 26 with A as zero: 0 is A, 25 is Z, 26 is BA. Distinct numbers give distinct
// tags, and a tag holds no digits that could be read as a tempo.
std::string letters(int n) {
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('A' + n % 26));
        n /= 26;
    } while (n > 0);
    return s;
}

// The part of the resolved metadata that is reported and compared. describe() prints kind 1 as a
// loop and any other value as a one-shot.
struct Stored {
    std::optional<double> bpm;
    std::optional<vesk::records::Rhythm> rhythm;
    std::uint8_t kind = 0;
};

// The text serves both as a line of the output file and as the test for equality in main(), so two
// results that differ only beyond the printed digits count as the same.
std::string describe(const Stored& s) {
    std::string out = s.bpm ? number(*s.bpm) : "-";
    out += s.kind == 1 ? "\tloop" : "\tone-shot";
    if (s.rhythm) {
        const auto& r = *s.rhythm;
        char buf[160];
        // The temporary strings from number() live until the call has ended, so their pointers are
        // valid while it formats.
        std::snprintf(buf, sizeof buf, "\tfirst %.4f beat %.5f bar %s down %s sub %s", r.first_beat,
                      r.beat_seconds, r.bar_beats ? number(*r.bar_beats).c_str() : "-",
                      r.downbeat ? number(*r.downbeat).c_str() : "-",
                      r.subdivision ? number(*r.subdivision).c_str() : "-");
        out += buf;
    }
    return out;
}

// The file once analysed, then stored under any name.
struct Analysed {
    // The tags are read from this path again for each name, so the file must stay in place as long
    // as under() is called.
    fs::path path;
    vesk::analysis::AnalysisResult result;

    // Only the name varies between calls: the analysis is reused and the folder is always "Pack".
    // Differences between two results for one file therefore come from the name.
    Stored under(const std::string& name) const {
        const vesk::meta::NameMetadata n = vesk::meta::parse_name_metadata(name, {"Pack"});
        const vesk::meta::FileTags tags = vesk::meta::read_file_tags(path);
        const vesk::meta::ResolvedMetadata m = vesk::indexer::audio_metadata(n, tags, result);
        return {m.bpm, m.rhythm, m.kind};
    }
};

std::optional<Analysed> analyse(const fs::path& dir, const std::string& file,
                                const vesk::test::Audio& audio) {
    const fs::path path = dir / (file + ".wav");
    vesk::test::write_wav(path, audio);
    auto r = vesk::analysis::analyze_audio_file(path, true, true);
    // The message is printed here, and main() ends with status 1 on the empty result.
    if (!r) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error().message.c_str());
        return std::nullopt;
    }
    return Analysed{path, std::move(*r)};
}

bool near(double a, double b, double tolerance) {
    return std::abs(a - b) <= tolerance;
}

// Where the first bar line lies, for a grid at the right tempo with 4-beat bars.
enum class BarStart { first_beat, other_beat, off_beat };

BarStart bar_start(const vesk::records::Rhythm& r, double bpm) {
    // Needs a downbeat, which count_bar checks before calling. At 100 BPM a beat is 0.6 s: a first
    // beat at 0.01 s with downbeat 1 gives 0.61 s, which is within 0.03 s of beat 1 and so on
    // another beat. Downbeat 4 gives 2.41 s, near beat 4, which counts as a first beat.
    const double beat = 60.0 / bpm;
    const double t = r.first_beat + *r.downbeat * r.beat_seconds;
    const double k = std::round(t / beat);
    if (!near(t, k * beat, 0.03))
        return BarStart::off_beat;
    // A bar start slightly before zero is fine: the remainder of a negative multiple of 4 is still
    // 0, and any other is not.
    const auto q = static_cast<long>(k) % 4;
    return q == 0 ? BarStart::first_beat : BarStart::other_beat;
}

// How far a bar start lies from the nearest beat of the loop, in seconds.
double beat_offset(const vesk::records::Rhythm& r, double bpm) {
    const double beat = 60.0 / bpm;
    const double t = r.first_beat + *r.downbeat * r.beat_seconds;
    // The same position as in bar_start(), but the distance is given even when it is off the beat;
    // it is at most half a beat. The 0.61 s of the example there gives 0.01 s.
    return std::abs(t - std::round(t / beat) * beat);
}

// Counts by label, plus a separate mean and maximum of offsets. Labels need no setting up, since a
// new one starts at zero; they print in alphabetical order, and one that never came up is not
// listed.
struct Tally {
    std::map<std::string, int> counts;
    double offset_sum = 0, offset_max = 0;
    int offsets = 0;
    void add(const std::string& what) { ++counts[what]; }
    void offset(double s) {
        offset_sum += s;
        offset_max = std::max(offset_max, s);
        ++offsets;
    }
    void print(const char* title, int total) const {
        std::printf("%s (%d)\n", title, total);
        for (const auto& [what, n] : counts)
            std::printf("  %-34s %4d\n", what.c_str(), n);
        // Tallies that never received an offset skip this line, which also keeps the mean from
        // dividing by zero.
        if (offsets)
            std::printf("  %-34s %6.1f ms mean, %.1f ms most\n", "bar start to nearest beat",
                        1000 * offset_sum / offsets, 1000 * offset_max);
    }
};

// Names the stored tempo by its ratio to the made one. For 90 BPM, a stored 60 is two thirds,
// while 60.6 is outside the tolerance and gives "other". At 70 BPM, the slowest used, the closest
// two ratios are still over 5 BPM apart, so the order of the tests does not matter.
std::string octave(const Stored& s, double bpm) {
    if (!s.bpm)
        return "no tempo";
    const double x = *s.bpm;
    if (near(x, bpm, 0.5))
        return "the made tempo";
    // Doubling the tempo doubles its error too, hence the wider tolerance.
    if (near(x, 2 * bpm, 1.0))
        return "double";
    if (near(x, bpm / 2, 0.5))
        return "half";
    if (near(x, bpm * 2 / 3, 0.5))
        return "two thirds";
    if (near(x, bpm * 3 / 2, 0.5))
        return "three halves";
    if (near(x, bpm * 4 / 3, 0.5))
        return "four thirds";
    if (near(x, bpm * 3 / 4, 0.5))
        return "three quarters";
    return "other";
}

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the folder's real name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/vesk-tempo-set-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    std::ofstream lines;
    if (argc > 1)
        lines.open(argv[1]);
    const auto line = [&](const std::string& file, const std::string& name, const Stored& s) {
        // Without a path argument the stream has no file: the first write puts it in a failed
        // state, and later calls stop at this test.
        if (lines)
            lines << file << '\t' << name << '\t' << describe(s) << '\n';
    };
    const vesk::test::SoxKit kit = vesk::test::make_sox_kit(dir);
    // Runs on through all three groups and goes up once per file, so a tag belongs to one file in
    // the whole run.
    int id = 0;

    // 4/4 loops under three names each.
    Tally named, plain, unrelated, downbeat_plain, downbeat_named, backbeat;
    // Counts files, 3 styles by 8 tempos by 4 lengths, 96 in a full run. Each file adds one entry
    // to each of the first three tallies.
    int four_four = 0;
    for (const GrooveStyle style :
         {GrooveStyle::rock, GrooveStyle::four_floor, GrooveStyle::backbeat}) {
        for (const double bpm : {70.0, 75.0, 80.0, 85.0, 90.0, 94.0, 96.0, 100.0}) {
            for (const int bars : {1, 2, 3, 4}) {
                const std::string file =
                    std::string(style_name(style)) + "_" + number(bpm) + "_" + number(bars) + "bar";
                const auto a =
                    analyse(dir, file, vesk::test::groove_loop(kit, {bpm, 4, bars, style}));
                if (!a)
                    return 1;
                ++four_four;
                // One tag for all three names, so that they differ in the tempo alone.
                const std::string tag = letters(id++);
                const std::string base = std::string("Drum Loop ") + style_name(style);
                const std::string with_tempo = base + " " + number(bpm) + "bpm " + tag;
                const std::string without = base + " " + tag;
                // Rounded to a whole number as names have it: 70 becomes 82, and 100 becomes 117.
                // The factor is not near any ratio that octave() knows.
                const double wrong = std::round(bpm * 1.17);
                const std::string with_wrong = base + " " + number(wrong) + "bpm " + tag;
                const Stored n = a->under(with_tempo);
                const Stored p = a->under(without);
                const Stored w = a->under(with_wrong);
                line(file, with_tempo, n);
                line(file, without, p);
                line(file, with_wrong, w);
                named.add(octave(n, bpm));
                plain.add(octave(p, bpm));
                // Asks whether the unrelated tempo changed anything, not whether the result is
                // right: a wrong tempo found both times counts as the same.
                unrelated.add(describe(w) == describe(p) ? "same as without a tempo"
                                                         : "differs from without a tempo");
                const auto count_bar = [&](Tally& t, const Stored& s) {
                    // Only grids with 4-beat bars, a downbeat and a beat within 2 percent of the
                    // made one are judged; at 100 BPM that is 0.588 to 0.612 s. An absent bar
                    // length compares unequal to 4 and drops out too. The rest go uncounted, so
                    // these tallies can add up to less than the printed total.
                    if (!s.rhythm || s.rhythm->bar_beats != 4 || !s.rhythm->downbeat
                        || !near(s.rhythm->beat_seconds, 60.0 / bpm, 0.02 * 60.0 / bpm))
                        return;
                    const BarStart b = bar_start(*s.rhythm, bpm);
                    t.offset(beat_offset(*s.rhythm, bpm));
                    t.add(b == BarStart::first_beat   ? "on the first beat"
                          : b == BarStart::other_beat ? "on another beat"
                                                      : "off the beat");
                };
                count_bar(downbeat_plain, p);
                count_bar(downbeat_named, n);
                if (style == GrooveStyle::backbeat)
                    count_bar(backbeat, n);
            }
        }
    }
    named.print("4/4 loops named with their tempo", four_four);
    plain.print("4/4 loops named without a tempo", four_four);
    unrelated.print("4/4 loops named with an unrelated tempo", four_four);
    downbeat_plain.print("bar start, grids at the made tempo with 4-beat bars, names without",
                         four_four);
    downbeat_named.print("bar start, grids at the made tempo with 4-beat bars, names with",
                         four_four);
    // Each of the three styles makes the same number of files, so a third of them, 32, are of this
    // one.
    backbeat.print("bar start of accented-first-beat, louder-backbeat loops, names with",
                   four_four / 3);

    // Two-bar 3/4 loops.
    Tally waltz;
    int waltzes = 0;
    for (const GrooveStyle style : {GrooveStyle::waltz, GrooveStyle::waltz_snare}) {
        // Nine tempos by two styles make 18 files. Steps of 5 are exact in a double, so 140 is
        // reached.
        for (double bpm = 100; bpm <= 140; bpm += 5) {
            const std::string file = std::string(style_name(style)) + "_" + number(bpm);
            const auto a = analyse(dir, file, vesk::test::groove_loop(kit, {bpm, 3, 2, style}));
            if (!a)
                return 1;
            ++waltzes;
            const std::string name = std::string("Loop ") + style_name(style) + " " + letters(id++);
            const Stored s = a->under(name);
            line(file, name, s);
            waltz.add(octave(s, bpm));
        }
    }
    waltz.print("two-bar 3/4 loops", waltzes);

    // 2 s strums.
    Tally strums;
    int strum_count = 0;
    // Four chords, four spacings and five values of up make 80 files.
    for (int chord = 0; chord < 4; ++chord) {
        for (const double spacing : {8.0, 15.0, 25.0, 40.0}) {
            for (const double up : {0.0, 0.333, 0.5, 0.667, 1.0}) {
                // The value of up also sets the flag before it: 0 turns it off, and anything above
                // turns it on.
                vesk::test::Strum s{chord, spacing, up > 0, up, 2.0};
                const std::string file =
                    "strum_" + number(chord) + "_" + number(spacing) + "_" + number(up * 1000);
                const auto a = analyse(dir, file, vesk::test::strum(kit, s));
                if (!a)
                    return 1;
                ++strum_count;
                const std::string name = "Guitar Strum " + letters(id++);
                const Stored st = a->under(name);
                line(file, name, st);
                // An exact comparison, so a stored 90.1 is listed as another tempo, under its own
                // value.
                strums.add(!st.bpm         ? "no tempo"
                           : *st.bpm == 90 ? "90 BPM"
                                           : "another tempo (" + number(*st.bpm) + ")");
            }
        }
    }
    strums.print("2 s guitar strums", strum_count);
    // Removes the generated files after a full run; a run ended by a failed analysis returns
    // earlier and keeps them.
    fs::remove_all(dir);
    return 0;
}
