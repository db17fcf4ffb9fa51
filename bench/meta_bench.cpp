// Names parsed per second: the scan reads every file's name and folders on its way into
// the library. 100,000 sample paths shaped like those of commercial packs are made from a
// fixed seed, then each is split into its stem and folders and read as the scan reads it.

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "meta/name_metadata.hpp"
#include "meta/name_words.hpp"
#include "meta/resolve_metadata.hpp"

namespace {

// One made-up file: its name without an extension, and its folders from the outermost inwards.
struct SamplePath {
    std::string stem;
    std::vector<std::string> folders;
};

// Draws one item uniformly. The distribution includes both ends, hence N - 1, and N must be at
// least 1. The view returned stays valid because the tables hold string literals.
template <std::size_t N>
std::string_view pick(std::mt19937& rng, const std::array<std::string_view, N>& items) {
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Builds names from weighted draws on one generator, so the order of the draws is part of the
// input: adding or moving one changes the paths that follow. The seed repeats the set with the
// same standard library; another may map the draws differently.
std::vector<SamplePath> make_paths(std::size_t count) {
    static constexpr std::array<std::string_view, 12> packs = {
        "Vintage Soul Vol 2",    "Trap Essentials",    "LoFi Dreams",        "Deep House Grooves",
        "Cinematic Textures",    "808 Mafia Kit",      "Jungle Breaks 1994", "Neo Soul Keys",
        "Afro House Percussion", "Café Jazz Sessions", "東京 Drill",         "Modular Synth Lab"};
    static constexpr std::array<std::string_view, 10> groups = {
        "Drum Loops", "One Shots", "Melodic Loops", "Kicks",        "Snares", "Hi Hats",
        "Vocals",     "FX",        "Bass Loops",    "Keys & Chords"};
    static constexpr std::array<std::string_view, 16> sounds = {
        "Kick", "Snare",  "Clap", "HiHat", "OpenHat", "Perc",  "Vox",    "Bass",
        "808",  "Rhodes", "Pad",  "Lead",  "Pluck",   "Riser", "Guitar", "Strings"};
    static constexpr std::array<std::string_view, 12> moods = {
        "Dusty", "Warm", "Dark", "Punchy", "Bright",  "Gritty",
        "Lush",  "Airy", "Hard", "Soft",   "Chopped", "Tape"};
    static constexpr std::array<std::string_view, 14> keys = {"Am",  "C",  "F#m",     "Ebmaj", "G",
                                                              "Dm",  "Bb", "E minor", "Cmin",  "A",
                                                              "D#m", "8A", "Gm7",     "Abm"};
    static constexpr std::array<std::string_view, 6> separators = {"_", " ", "-", " - ", "__", "."};
    std::mt19937 rng(20240611u);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> tempo(70, 175);
    std::uniform_int_distribution<int> number(1, 40);
    std::vector<SamplePath> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // One separator is drawn per file and joins all the parts of its stem, though some parts
        // contain spaces of their own, as "E minor" does.
        const std::string sep(pick(rng, separators));
        std::string stem;
        if (percent(rng) < 40)
            stem += std::string(pick(rng, packs)).substr(0, 4) + sep;
        if (percent(rng) < 50)
            stem += std::string(pick(rng, moods)) + sep;
        stem += pick(rng, sounds);
        const bool loop = percent(rng) < 55;
        // About 55% of the names are loops, which always carry a tempo; the others never get one
        // in the stem.
        if (loop) {
            stem += sep + (percent(rng) < 60 ? "Loop" : "Groove");
            stem += sep + std::to_string(tempo(rng));
            // The unit is either glued on, as in "120bpm", or set apart, as in "120_BPM". The
            // other 40% of loops keep a bare number, so about 22% of all names (0.55 * 0.4) have a
            // tempo without a unit.
            if (percent(rng) < 60)
                stem += percent(rng) < 50 ? "bpm" : sep + "BPM";
            if (percent(rng) < 60)
                stem += sep + std::string(pick(rng, keys));
        } else {
            if (percent(rng) < 30)
                stem += sep + std::string(percent(rng) < 50 ? "One Shot" : "Hit");
            if (percent(rng) < 25)
                stem += sep + std::string(pick(rng, keys));
        }
        const int n = number(rng);
        // Pads to two digits: 7 ends the stem as "07", 12 as "12". Every stem thus ends in a
        // number that is not a tempo.
        stem += sep + (n < 10 ? "0" : "") + std::to_string(n);

        SamplePath path;
        path.stem = std::move(stem);
        // Drawn apart from the stem's prefix, so the folder and the name may point to different
        // packs.
        path.folders.emplace_back(pick(rng, packs));
        path.folders.emplace_back(pick(rng, groups));
        // Also independent of the stem: a one-shot can lie in a tempo folder, and a loop named 128
        // in "90 BPM".
        if (percent(rng) < 30)
            path.folders.push_back(std::to_string(tempo(rng)) + " BPM");
        paths.push_back(std::move(path));
    }
    return paths;
}

// Made on the first call and kept until exit, so both benchmarks read the same paths.
const std::vector<SamplePath>& paths() {
    static const auto all = make_paths(100'000);
    return all;
}

// What the scan does per file: name metadata, then kind, key and category without tags.
void BM_ParseNameMetadata(benchmark::State& state) {
    // Fetched before the timed loop, so that making the paths is not measured.
    const auto& all = paths();
    const vesk::meta::FileTags no_tags;
    for (auto _ : state) {
        for (const auto& p : all) {
            auto meta = vesk::meta::parse_name_metadata(p.stem, p.folders);
            auto resolved = vesk::meta::resolve_name_and_tags(meta, no_tags, std::nullopt);
            // Keeps the compiler from dropping work whose result is not used.
            benchmark::DoNotOptimize(resolved);
        }
    }
    // One iteration covers the whole set, so 10 iterations count as 1,000,000 names.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
    state.SetLabel("names/s = items_per_second");
}
BENCHMARK(BM_ParseNameMetadata)->Unit(benchmark::kMillisecond);

// The full-text index's word split alone.
void BM_SplitNameWords(benchmark::State& state) {
    const auto& all = paths();
    for (auto _ : state) {
        // Splits the stems only; the folders are left out, unlike in the benchmark above.
        for (const auto& p : all)
            benchmark::DoNotOptimize(vesk::meta::split_name_words(p.stem));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}
BENCHMARK(BM_SplitNameWords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
