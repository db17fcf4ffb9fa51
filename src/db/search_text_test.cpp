/*
 * Runs search texts through prepare_query, check_search_text and parse_duration_text and compares
 * what comes back. The first two tests are tables: each case holds a text and its expected
 * outcome, and one loop at the end checks them all, naming the text when a check fails. No
 * database is opened. The FTS5 expressions are compared as strings, so a change in quoting,
 * parentheses or the order of terms fails a case even if the search would find the same rows.
 */
#include "db/search_text.hpp"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vesk::db {
namespace {

// One search text with the outcome wanted from prepare_query. Cases are filled by position, so the
// order of these members matters; `start` comes last because most cases leave it out.
struct TokenCase {
    const char* text;
    std::function<void(records::Filters&)> expect;  // changes to the filters
    std::optional<std::string> match;
    std::optional<std::string> exclude;
    // Sets filters that are already chosen before the text is applied. The default does nothing
    // but must be callable, since the loop calls it for every case and an empty std::function
    // would throw.
    std::function<void(records::Filters&)> start = [](records::Filters&) {
    };
};

// The filter a `key:` word should give. By the cases below, `pc` counts semitones up from C (Am is
// 9, F# is 6), `mode` is 1 for minor and 0 for major, and a trailing "+" sets `compatible`. The
// other flags are the same for every typed key.
records::KeyFilter typed_key(int pc, int mode, bool compatible) {
    records::KeyFilter k;
    k.pc = static_cast<std::uint8_t>(pc);
    k.mode = static_cast<std::uint8_t>(mode);
    k.compatible = compatible;
    k.include_unpitched = false;
    k.root_in_scale = true;
    k.by_notes = false;
    return k;
}

// For texts that leave the filters as they were: plain words, and field words whose value can't be
// used.
const auto kNothing = [](records::Filters&) {
};

TEST(SearchText, TokenTable) {
    const TokenCase cases[] = {
        {"", kNothing, std::nullopt, std::nullopt},
        {"kick", kNothing, "\"kick\"*", std::nullopt},
        {"kick -vocal", kNothing, "\"kick\"*", "\"vocal\"*"},
        {"Kick  808\tSnare", kNothing, "\"kick\"* AND \"808\"* AND \"snare\"*", std::nullopt},
        {"-a -b", kNothing, std::nullopt, "\"a\"* OR \"b\"*"},
        {"hi-hat", kNothing, "((\"hi\"* AND \"hat\"*) OR \"hihat\"*)", std::nullopt},
        // Words cut where names are cut for the index: between digits and letters.
        {"124bpm", kNothing, "((\"124\"* AND \"bpm\"*) OR \"124bpm\"*)", std::nullopt},
        {"808Kick", kNothing, "((\"808\"* AND \"kick\"*) OR \"808kick\"*)", std::nullopt},
        {"-vol2", kNothing, std::nullopt, "((\"vol\"* AND \"2\"*) OR \"vol2\"*)"},
        {"kick_808s Am7", kNothing,
         "((\"kick\"* AND \"808s\"*) OR \"kick808s\"*) AND ((\"am\"* AND \"7\"*) OR \"am7\"*)",
         std::nullopt},
        {"am7", kNothing, "((\"am\"* AND \"7\"*) OR \"am7\"*)", std::nullopt},
        {"bpm:124",
         [](records::Filters& f) {
             // A single tempo is widened by half a beat on each side, so 124 also takes in a
             // sample measured at 124.3.
             f.bpm_min = 123.5;
             f.bpm_max = 124.5;
         },
         std::nullopt, std::nullopt},
        {"\"dark pad\"", kNothing, "\"dark\"* AND \"pad\"*", std::nullopt},
        {"-- - \"\"", kNothing, std::nullopt, std::nullopt},
        {"ÉCHO\xE2\x80\x83x", kNothing, "\"écho\"* AND \"x\"*", std::nullopt},
        // A term or piece that comes again is looked up once.
        {"kick Kick -snare -SNARE kick", kNothing, "\"kick\"*", "\"snare\"*"},
        {"kk-kk k1k1k1", kNothing, "\"kk\"* AND ((\"k\"* AND \"1\"*) OR \"k1k1k1\"*)",
         std::nullopt},
        {"is:loops bpm:120",
         [](records::Filters& f) {
             // The plural "loops" is accepted for the kind "loop".
             f.kind = "loop";
             f.bpm_min = 119.5;
             f.bpm_max = 120.5;
         },
         std::nullopt, std::nullopt},
        {"IS:Hit", [](records::Filters& f) { f.kind = "oneshot"; }, std::nullopt, std::nullopt},
        {"type:midi", [](records::Filters& f) { f.kind = "midi"; }, std::nullopt, std::nullopt},
        {"-is:loop", [](records::Filters& f) { f.kind = "loop"; }, std::nullopt, std::nullopt},
        {"is:starred is:mono",
         [](records::Filters& f) {
             // Two `is:` words add up when they set different filters.
             f.favorites = true;
             f.channels = 1;
         },
         std::nullopt, std::nullopt},
        {"is:stereo", [](records::Filters& f) { f.channels = 2; }, std::nullopt, std::nullopt},
        {"is:wet", kNothing, "((\"is\"* AND \"wet\"*) OR \"iswet\"*)", std::nullopt},
        {"bpm:90-100",
         [](records::Filters& f) {
             // A true range keeps its ends as typed, without the half-beat margin.
             f.bpm_min = 90;
             f.bpm_max = 100;
         },
         std::nullopt, std::nullopt},
        {"tempo:100..100",
         [](records::Filters& f) {
             // Equal ends count as a single tempo, so the margin comes back: 100 gives 99.5 to
             // 100.5.
             f.bpm_min = 99.5;
             f.bpm_max = 100.5;
         },
         std::nullopt, std::nullopt},
        {"bpm:80...90",
         [](records::Filters& f) {
             // A third dot does no harm; the ends still read as 80 and 90.
             f.bpm_min = 80;
             f.bpm_max = 90;
         },
         std::nullopt, std::nullopt},
        {"bpm:>128",
         [](records::Filters& f) {
             // The bound is 128 itself, and the side left open is cleared instead of keeping its
             // earlier value.
             f.bpm_min = 128;
             f.bpm_max = std::nullopt;
         },
         std::nullopt, std::nullopt,
         [](records::Filters& f) {
             // Without this earlier maximum the case couldn't tell a cleared bound from an
             // untouched one.
             f.bpm_max = 140;
         }},
        {"bpm:128+", [](records::Filters& f) { f.bpm_min = 128; }, std::nullopt, std::nullopt},
        {"bpm:<=70", [](records::Filters& f) { f.bpm_max = 70; }, std::nullopt, std::nullopt},
        {"bpm:fast", kNothing, "((\"bpm\"* AND \"fast\"*) OR \"bpmfast\"*)", std::nullopt},
        {"dur:500ms",
         [](records::Filters& f) {
             // A single duration gets its margin on the upper side only, unlike a tempo: 0.5 s
             // gives 0.5 to 0.55.
             f.dur_min = 0.5;
             f.dur_max = 0.55;
         },
         std::nullopt, std::nullopt},
        {"dur:<2m", [](records::Filters& f) { f.dur_max = 120; }, std::nullopt, std::nullopt},
        {"length:1s-1.5",
         [](records::Filters& f) {
             // The two ends may mix forms, here one with a unit and one in bare seconds.
             f.dur_min = 1.0;
             f.dur_max = 1.5;
         },
         std::nullopt, std::nullopt},
        {"key:8A", [](records::Filters& f) { f.key = typed_key(9, 1, false); }, std::nullopt,
         std::nullopt},
        {"key:Am", [](records::Filters& f) { f.key = typed_key(9, 1, false); }, std::nullopt,
         std::nullopt},
        {"key:Am+", [](records::Filters& f) { f.key = typed_key(9, 1, true); }, std::nullopt,
         std::nullopt},
        {"key:F#", [](records::Filters& f) { f.key = typed_key(6, 0, false); }, std::nullopt,
         std::nullopt},
        {"key:xyz", kNothing, "((\"key\"* AND \"xyz\"*) OR \"keyxyz\"*)", std::nullopt},
        {"cat:kick cat:bd", [](records::Filters& f) { f.categories = {"Kick"}; }, std::nullopt,
         std::nullopt},
        {"cat:arp",
         [](records::Filters& f) {
             // One category word may choose several categories: "arp" brings Arp and Synth, added
             // to the Drums chosen before.
             f.categories = {"Drums", "Arp", "Synth"};
         },
         std::nullopt, std::nullopt,
         [](records::Filters& f) {
             f.categories = {"Drums"};
         }},
        {"category:Chords",
         [](records::Filters& f) {
             f.categories = {"Chords", "Synth"};
         },
         std::nullopt, std::nullopt},
        {"cat:foo", kNothing, "((\"cat\"* AND \"foo\"*) OR \"catfoo\"*)", std::nullopt},
        {"tag:Lo-Fi -tag:dark",
         [](records::Filters& f) {
             // Tags are lower-cased and keep their hyphen. The leading "-" moves a tag to the
             // excluded ones, while for `-is:loop` above it changes nothing.
             f.tags = {"lo-fi"};
             f.exclude_tags = {"dark"};
         },
         std::nullopt, std::nullopt},
        {"tag:!!", kNothing, "\"tag\"*", std::nullopt},
        {"sub:3,4",
         [](records::Filters& f) {
             // A comma list adds its values to the 2 already chosen. It counts only as a whole:
             // `sub:3,5` below becomes plain words because 5 is not accepted.
             f.subdivisions = {2, 3, 4};
         },
         std::nullopt, std::nullopt,
         [](records::Filters& f) {
             f.subdivisions = {2};
         }},
        {"sub:+3 sub:3", [](records::Filters& f) { f.subdivisions = {3}; }, std::nullopt,
         std::nullopt},
        {"sub:5", kNothing, "((\"sub\"* AND \"5\"*) OR \"sub5\"*)", std::nullopt},
        {"sub:3,5", kNothing, "((\"sub\"* AND \"3\"* AND \"5\"*) OR \"sub35\"*)", std::nullopt},
        {"sub:3,", kNothing, "((\"sub\"* AND \"3\"*) OR \"sub3\"*)", std::nullopt},
        {"-sub:3", kNothing, std::nullopt, "((\"sub\"* AND \"3\"*) OR \"sub3\"*)"},
        {"ext:WAV format:flac",
         [](records::Filters& f) {
             // Both words feed the same list, so the second format joins the first.
             f.formats = {"wav", "flac"};
         },
         std::nullopt, std::nullopt},
        {":x y:", kNothing, "\"x\"* AND \"y\"*", std::nullopt},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        records::Filters start;
        c.start(start);
        // Set before the copy below, so that both sides hold the same text and it doesn't show up
        // as a difference.
        start.text = c.text;
        records::Filters expected = start;
        c.expect(expected);
        const PreparedQuery q = prepare_query(start);
        // Compares the filters as a whole, so a field word that also changes some other filter
        // fails here.
        EXPECT_EQ(q.filters, expected);
        // No expression is std::nullopt, which differs from an empty string.
        EXPECT_EQ(q.match_expr, c.match);
        EXPECT_EQ(q.exclude_expr, c.exclude);
    }
}

// The bounds of a search text, each counted as the query would make its terms: a
// repeated piece counts once, field words make no pieces, and characters are code
// points, not bytes.
TEST(SearchText, SearchTextBounds) {
    const auto repeat = [](std::string_view part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i)
            out += part;
        return out;
    };
    // "x1x2…": one word of `n` distinct pieces (x and the numbers up to n - 1).
    const auto distinct = [](std::size_t n) {
        std::string out;
        // Starts at 1 because "x" is itself a piece: for n = 64 the word runs from x1 to x63,
        // which makes 63 numbers and the "x".
        for (std::size_t i = 1; i < n; ++i)
            out += "x" + std::to_string(i);
        return out;
    };
    // The bounds are written out in these messages, so changing a constant in the header means
    // changing them here too.
    const std::string too_long = "The search is too long: use at most 512 characters.";
    const std::string too_many = "The search has too many word parts: use at most 64.";
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    };
    // Each bound is met exactly and then passed by one step, with the other bounds kept out of
    // play: 257 times "k1" is 514 characters but only two pieces, distinct(64) is 180 characters,
    // and 65 times "w" is 130 characters and one piece.
    const Case cases[] = {
        {repeat("k1", 256), std::nullopt},
        {repeat("k1", 257), too_long},
        {repeat("k1", 100'000), too_long},
        {repeat("\u00e9", 512), std::nullopt},  // two bytes each
        {repeat("\u00e9", 513), too_long},
        {distinct(64), std::nullopt},
        {distinct(65), too_many},
        {distinct(64) + " -" + distinct(64), std::nullopt},  // the same pieces, excluded
        {"y-" + distinct(64), too_many},
        {repeat("bpm:1 ", 40) + distinct(64), std::nullopt},
        {repeat("w ", 65), "The search has too many words: use at most 64."},
    };
    for (const Case& c : cases) {
        // Cut short because one of the texts is 200,000 characters long.
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto checked = check_search_text(c.text);
        if (c.refusal) {
            // An ASSERT, since the next line reads the error, which exists only after a refusal.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, *c.refusal);
        } else {
            // The message is read only when the check fails, so a passing case never asks for an
            // error it doesn't have.
            EXPECT_TRUE(checked) << checked.error().message;
        }
    }
}

// Case, outer spaces and a doubled "s" are tolerated; a unit without a number and an unknown unit
// are not. An empty optional equals no number, so a failed parse fails the check instead of
// throwing.
TEST(SearchText, DurationTexts) {
    EXPECT_EQ(parse_duration_text("500ms"), 0.5);
    EXPECT_EQ(parse_duration_text(" 2M "), 120.0);
    EXPECT_EQ(parse_duration_text("1.5s"), 1.5);
    EXPECT_EQ(parse_duration_text("1.5ss"), 1.5);
    EXPECT_EQ(parse_duration_text("1.5"), 1.5);
    EXPECT_EQ(parse_duration_text("s"), std::nullopt);
    EXPECT_EQ(parse_duration_text("2 min"), std::nullopt);
}

}  // namespace
}  // namespace vesk::db
