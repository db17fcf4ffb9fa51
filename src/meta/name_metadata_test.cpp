/*
 * Checks what the parser draws from names and folders, mostly with tables of input and expected
 * result. The tables pin the two filters a written tempo passes, the pattern and then the range,
 * and the way fields fall back from the name to the innermost folder and outward. The last tests
 * feed damaged or random bytes and use the shared pattern from several threads at once.
 */
#include "meta/name_metadata.hpp"

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::meta {
namespace {

using Folders = std::vector<std::string>;

// Both ends of the range are included. "nan" is a number to from_chars and is turned away by the
// range check, "12a" by its unread letter.
TEST(ParseBpmNumberTest, RangeAndDecimalComma) {
    EXPECT_EQ(parse_bpm_number("120"), 120.0);
    EXPECT_EQ(parse_bpm_number("95,5"), 95.5);
    EXPECT_EQ(parse_bpm_number("50"), 50.0);
    EXPECT_EQ(parse_bpm_number("220"), 220.0);
    EXPECT_EQ(parse_bpm_number("49.99"), std::nullopt);
    EXPECT_EQ(parse_bpm_number("221"), std::nullopt);
    EXPECT_EQ(parse_bpm_number("12a"), std::nullopt);
    EXPECT_EQ(parse_bpm_number(""), std::nullopt);
    EXPECT_EQ(parse_bpm_number("nan"), std::nullopt);
}

TEST(ParseNameMetadataTest, ExplicitTempo) {
    struct Case {
        std::string name;
        Folders folders;
        std::optional<double> bpm;
    };
    // "Pad 300bpm" matches the pattern and fails the range, while "1120bpm" does not match at all.
    // With "300bpm 90bpm" as inner folder, 300 is refused, 90 is not read and the outer "140 BPM"
    // supplies the tempo.
    const Case cases[] = {
        {"Kick 120 BPM", {}, 120.0},
        {"bpm_128.5 loop", {}, 128.5},
        {"Loop 95,5bpm", {}, 95.5},
        {"Pad 300bpm", {}, std::nullopt},
        {"Pad 45 bpm", {}, std::nullopt},
        {"Loop 12bpm 120bpm", {}, 120.0},
        {"Fill 01", {"Drums", "128 BPM", "Fills"}, 128.0},
        // Only the first match of a folder counts: 300 fails, 140 is never tried.
        {"Fill 01", {"140 BPM", "300bpm 90bpm"}, 140.0},
        {"Groove 90bpm", {"128 BPM"}, 90.0},
        {"Loop１２０bpm", {}, std::nullopt},  // Unicode digits match but do not parse
        {"1120bpm", {}, std::nullopt},
        {"v1.120bpm", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_name_metadata(c.name, c.folders).bpm, c.bpm) << c.name;
    }
}

TEST(ParseNameMetadataTest, TempoCandidatesLastFirst) {
    // Three rules empty the lists: a stop word before the number, the leading zero of "0128", and
    // the range for 808. "120bpm" is cut into two tokens, so its number is a candidate as well as
    // an explicit tempo.
    const std::pair<std::string, std::vector<double>> cases[] = {
        {"Idea 90 128", {128.0, 90.0}},
        {"Track 128", {}},
        {"Vol 100", {}},
        {"Kit 120", {}},
        {"Groove 0128", {}},
        {"Perc 808", {}},
        {"Loop_140_Am", {140.0}},
        {"120bpm", {120.0}},
    };
    for (const auto& [name, candidates] : cases) {
        EXPECT_EQ(parse_name_metadata(name, {}).bpm_candidates, candidates) << name;
    }
}

TEST(ParseNameMetadataTest, KeyNameBeatsFoldersAndFoldersNeedAMode) {
    struct Case {
        std::string name;
        Folders folders;
        std::uint8_t mode;
        std::uint8_t pc;
    };
    // Pitch classes count semitones from C: D is 2, F# is 6, A is 9.
    const Case cases[] = {
        {"Lead Am", {"C major"}, 1, 9},
        {"Lead", {"Keys", "C Maj"}, 0, 0},
        {"Lead", {"C"}, 255, 0},
        {"Lead C", {}, 2, 0},
        {"Lead", {"F# minor", "Bass C"}, 1, 6},  // the root note of the inner folder is ignored
        {"Lead", {"Am", "Dm"}, 1, 2},            // innermost folder first
    };
    for (const auto& c : cases) {
        const auto meta = parse_name_metadata(c.name, c.folders);
        EXPECT_EQ(meta.key_mode, c.mode) << c.name;
        // Without a key the pitch class only keeps its default, so it says nothing.
        if (c.mode != 255) {
            EXPECT_EQ(meta.key_pc, c.pc) << c.name;
        }
    }
}

TEST(ParseNameMetadataTest, NameWordsComeBeforeFolderWords) {
    const auto loop = parse_name_metadata("Kick loop", {"One Shots"});
    EXPECT_EQ(loop.kind, 1);
    EXPECT_EQ(loop.category, "Kick");
    // The folder's "one" and "shots" stay apart here; the joined "oneshots" is not added to words.
    EXPECT_EQ(loop.words, (std::vector<std::string>{"kick", "loop", "one", "shots"}));

    const auto dusty = parse_name_metadata("dusty kick", {"Vinyl"});
    EXPECT_EQ(dusty.tags, (std::vector<std::string>{"dusty", "vinyl"}));

    // Inner folders first, each word once after the name's own words.
    const auto merged = parse_name_metadata("Snare Snare 2", {"Drum Loops", "Snare Hits"});
    EXPECT_EQ(merged.words,
              (std::vector<std::string>{"snare", "snare", "2", "hits", "drum", "loops"}));
    EXPECT_EQ(merged.kind, 0);  // "hits" of the inner folder before "loops" of the outer
    EXPECT_EQ(merged.category, "Snare");

    // Fields fall back separately: the inner "Jazz Shots" gives kind and tag but no category, so
    // that search goes on to "Vocals".
    const auto from_folder = parse_name_metadata("Take 3", {"Vocals", "Jazz Shots"});
    EXPECT_EQ(from_folder.category, "Vocal");
    EXPECT_EQ(from_folder.kind, 0);
    EXPECT_EQ(from_folder.tags, (std::vector<std::string>{"jazz"}));
}

TEST(ParseNameMetadataTest, EmptyAndHostileNames) {
    const auto empty = parse_name_metadata("", {});
    EXPECT_FALSE(empty.bpm);
    EXPECT_TRUE(empty.bpm_candidates.empty());
    EXPECT_TRUE(empty.words.empty());
    EXPECT_TRUE(empty.tags.empty());
    EXPECT_FALSE(empty.category);
    EXPECT_EQ(empty.key_mode, 255);
    EXPECT_EQ(empty.kind, 255);

    // Invalid UTF-8, long runs and Unicode scripts parse without failing.
    const auto broken = parse_name_metadata("Kick\xff\xfe 120bpm \xc3", {"\xed\xa0\x80", "Loops"});
    EXPECT_EQ(broken.bpm, 120.0);
    EXPECT_EQ(broken.kind, 1);
    EXPECT_EQ(broken.category, "Kick");
    // Neither side of "bpm" offers a number: in a run of 4000 digits, two or three of them still
    // touch another digit.
    const std::string long_name(4000, '1');
    EXPECT_FALSE(parse_name_metadata(long_name + "bpm" + long_name, {}).bpm);
    const auto cjk = parse_name_metadata("ピアノ コード Am 90", {"日本語"});
    EXPECT_EQ(cjk.key_mode, 1);
    EXPECT_EQ(cjk.bpm_candidates, (std::vector<double>{90.0}));
    const auto accents = parse_name_metadata("Élan Kick Fünf", {});
    EXPECT_EQ(accents.words, (std::vector<std::string>{"élan", "kick", "fünf"}));
}

TEST(ParseNameMetadataTest, RandomBytesNeverBreakTheParser) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const int n = length(rng);
        for (int k = 0; k < n; ++k)
            name.push_back(static_cast<char>(byte(rng)));
        // Half of the name serves as the folder, which can cut a multi-byte character in two.
        const auto meta = parse_name_metadata(name, {name.substr(0, name.size() / 2)});
        if (meta.key_mode != 255) {
            EXPECT_LT(meta.key_pc, 12);
        }
        for (double bpm : meta.bpm_candidates) {
            EXPECT_TRUE(bpm >= 50.0 && bpm <= 220.0);
        }
    }
}

TEST(BpmRegexTest, SharedAcrossThreads) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element without a lock. The
    // counts are read after the joins.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Each thread searches a different number, 100 to 107, so a result mixed up with another
        // thread's scratch space would not compare equal.
        threads.emplace_back([t, &ok] {
            for (int i = 0; i < 200; ++i)
                if (bpm_name_regex().numbers("Loop " + std::to_string(100 + t) + " bpm x 90bpm",
                                             false)
                    == std::vector<std::string>{std::to_string(100 + t), "90"})
                    ++ok[static_cast<std::size_t>(t)];
        });
    }
    for (auto& th : threads)
        th.join();
    for (int count : ok) {
        EXPECT_EQ(count, 200);
    }
}

}  // namespace
}  // namespace vesk::meta
