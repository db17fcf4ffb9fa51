/*
 * Runs real name parsing into the resolver, so the results depend on both stages. The kind table
 * walks the order of evidence: file mark, name word, tempo, fit of a bare number, then length. The
 * other tests cover where the key comes from, what a loop does to a root note, and how category
 * and tags are carried over.
 */
#include "meta/resolve_metadata.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::meta {
namespace {

// Stands for a file without tags, where every field keeps its default.
FileTags no_tags() {
    return FileTags{};
}

TEST(ResolveNameAndTagsTest, KindFromNameTagsAndDuration) {
    struct Case {
        const char* what;
        std::string name;
        FileTags tags;
        std::optional<double> duration;
        std::uint8_t kind;
    };
    // The mark runs opposite to the name's kind: 0 is a loop here, 1 a one-shot.
    FileTags one_shot_mark;
    one_shot_mark.loop = 1;
    FileTags loop_mark;
    loop_mark.loop = 0;
    // 240 lies above the trusted range, 140 inside it.
    FileTags tempo_240;
    tempo_240.tempo = 240.0;
    FileTags tempo_140;
    tempo_140.tempo = 140.0;
    FileTags eight_beats;
    eight_beats.beats = 8;
    // Some rows sit on either side of a limit: 3.0 and 2.99 s, or 8.1 and 8.17 beats against a
    // tolerance of 2 % of 8. The 9.0 s row gives 19.2 beats, 4 % off 20, so only its length makes
    // it a loop.
    const Case cases[] = {
        {"explicit bpm", "Kick 120 BPM", no_tags(), 0.4, kKindLoop},
        {"explicit bpm, no duration", "Kick 120 BPM", no_tags(), std::nullopt, kKindLoop},
        {"128 at 7.5 s fits 16 beats", "Idea 128", no_tags(), 7.5, kKindLoop},
        {"128 at 7.4 s within 2 %", "Idea 128", no_tags(), 7.4, kKindLoop},
        {"128 at 9.0 s: only the 3 s rule", "Idea 128", no_tags(), 9.0, kKindLoop},
        {"120 at 2.0 s fits 4 beats", "Idea 120", no_tags(), 2.0, kKindLoop},
        {"120 at 0.5 s is 1 beat", "Idea 120", no_tags(), 0.5, kKindOneShot},
        {"100 at 1.5 s is 2.5 beats", "Idea 100", no_tags(), 1.5, kKindOneShot},
        {"200 at 2.43 s: 8.1 beats, 1.25 % off", "Idea 200", no_tags(), 2.43, kKindLoop},
        {"200 at 2.451 s: 8.17 beats, 2.1 % off", "Idea 200", no_tags(), 2.451, kKindOneShot},
        {"candidate without duration", "Idea 120", no_tags(), std::nullopt, kKindOneShot},
        {"long sound", "Texture", no_tags(), 3.0, kKindLoop},
        {"short sound", "Texture", no_tags(), 2.99, kKindOneShot},
        {"unknown duration", "Texture", no_tags(), std::nullopt, kKindOneShot},
        {"loop word, unknown duration", "Texture loop", no_tags(), std::nullopt, kKindLoop},
        {"acid one-shot beats the name", "Drum Loop 120 BPM", one_shot_mark, 8.0, kKindOneShot},
        {"loop mark beats a hit word", "Snare Hit", loop_mark, 0.3, kKindLoop},
        {"hit word beats a tag tempo", "Snare Hit", tempo_140, 4.0, kKindOneShot},
        {"tag tempo 240 alone", "Texture", tempo_240, 1.0, kKindOneShot},
        {"tag tempo 240, long file", "Texture", tempo_240, 3.5, kKindLoop},
        {"tag tempo 140", "Texture", tempo_140, 1.0, kKindLoop},
        {"beats over duration: 8 in 2.4 s is 200", "Texture", eight_beats, 2.4, kKindLoop},
        {"beats without duration", "Texture", eight_beats, std::nullopt, kKindOneShot},
        {"beats over 1 s is 480", "Texture", eight_beats, 1.0, kKindOneShot},
    };
    for (const auto& c : cases) {
        const auto meta = parse_name_metadata(c.name, {});
        const auto resolved = resolve_name_and_tags(meta, c.tags, c.duration);
        EXPECT_EQ(resolved.kind, c.kind) << c.what;
        // No row may pass a tempo on to the result, not even those with a written one.
        EXPECT_FALSE(resolved.bpm) << c.what;
        EXPECT_FALSE(resolved.rhythm) << c.what;
        EXPECT_EQ(resolved.bpm_source, kSourceNone) << c.what;
    }
}

TEST(ResolveNameAndTagsTest, KeyPrecedenceAndLoopRootNotes) {
    FileTags root_g;
    root_g.key_pc = 7;
    FileTags e_minor;
    e_minor.key_pc = 4;
    e_minor.key_mode = 1;

    // The tag holds a complete key, E minor, and still loses to the name.
    const auto named = resolve_name_and_tags(parse_name_metadata("Pad Am", {}), e_minor, 1.0);
    EXPECT_EQ(named.key_mode, 1);
    EXPECT_EQ(named.key_pc, 9);
    EXPECT_EQ(named.key_source, kSourceName);

    // At 0.5 s the sound is a one-shot, so the bare root from the tag stays a root note (2).
    const auto tag_one_shot = resolve_name_and_tags(parse_name_metadata("Pad", {}), root_g, 0.5);
    EXPECT_EQ(tag_one_shot.key_mode, 2);
    EXPECT_EQ(tag_one_shot.key_pc, 7);
    EXPECT_EQ(tag_one_shot.key_source, kSourceMetadata);

    // The same tag at 4.0 s: the length makes it a loop, and the root G becomes G major with its
    // pitch class unchanged.
    const auto tag_loop = resolve_name_and_tags(parse_name_metadata("Pad", {}), root_g, 4.0);
    EXPECT_EQ(tag_loop.kind, kKindLoop);
    EXPECT_EQ(tag_loop.key_mode, 0);
    EXPECT_EQ(tag_loop.key_pc, 7);

    const auto tag_minor = resolve_name_and_tags(parse_name_metadata("Pad", {}), e_minor, 4.0);
    EXPECT_EQ(tag_minor.key_mode, 1);
    EXPECT_EQ(tag_minor.key_pc, 4);

    // A root note from the name also becomes major in a loop.
    const auto name_root_loop =
        resolve_name_and_tags(parse_name_metadata("Bass C 120 loop", {}), no_tags(), 2.0);
    EXPECT_EQ(name_root_loop.key_mode, 0);
    EXPECT_EQ(name_root_loop.key_source, kSourceName);

    // Without a key the loop rule has no root note to turn into major.
    const auto none = resolve_name_and_tags(parse_name_metadata("Pad", {}), no_tags(), 4.0);
    EXPECT_EQ(none.key_mode, 255);
    EXPECT_EQ(none.key_source, kSourceNone);
}

TEST(ResolveNameAndTagsTest, CategoryAndTags) {
    const auto kick =
        resolve_name_and_tags(parse_name_metadata("Kick 120 BPM", {}), no_tags(), 0.4);
    EXPECT_EQ(kick.category, "Kick");

    // 170 at 5.647 s is 16 beats, and the length alone would make it a loop as well. The category
    // comes from the resolver's rule for the word "amen".
    const auto amen = resolve_name_and_tags(parse_name_metadata("Amen 170", {}), no_tags(), 5.647);
    EXPECT_EQ(amen.kind, kKindLoop);
    EXPECT_EQ(amen.category, "Drums");

    // The same word in a one-shot gives no category.
    const auto short_amen = resolve_name_and_tags(parse_name_metadata("Amen", {}), no_tags(), 1.0);
    EXPECT_EQ(short_amen.kind, kKindOneShot);
    EXPECT_FALSE(short_amen.category);

    // Name tags come first, then folder tags; "lofi" comes from the separate words "lo" and "fi".
    const auto meta = parse_name_metadata("dusty lo fi keys", {"Vinyl Jazz"});
    const auto tagged = resolve_name_and_tags(meta, no_tags(), std::nullopt);
    EXPECT_EQ(tagged.auto_tags, meta.tags);
    EXPECT_EQ(tagged.auto_tags, (std::vector<std::string>{"dusty", "lofi", "vinyl", "jazz"}));
    EXPECT_EQ(tagged.category, "Keys");
}

}  // namespace
}  // namespace vesk::meta
