// Kit candidates, choices and the stored setting on a real library file.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "midi_kit/kit_roles.hpp"
#include "midi_kit/kit_setting.hpp"
#include "midi_kit/kit_slot.hpp"
#include "records/json_text.hpp"
#include "test_support/test_library.hpp"

namespace vesk::midi_kit {
namespace {

using db::testing::exec;
using records::DrumRole;

class MidiKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = db::testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        exec(*db_,
             "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
             "INSERT INTO sources (id, path, name, added_at, online) VALUES (2, '/off', 'Off', 1, "
             "0);");
        // id, source, name, kind (0 one-shot, 1 loop, 2 MIDI), status, category, favorite, plays
        add("1, 1, 'Kick Deep', 0, 1, 'Kick', 0, 0");
        add("2, 1, 'Kick Loop 120', 1, 1, 'Kick', 1, 9");
        add("3, 2, 'Kick Offline', 0, 1, 'Kick', 0, 0");
        add("4, 1, 'Kick Broken', 0, 2, 'Kick', 1, 0");
        add("10, 1, 'Rim Shot 3', 0, 1, 'Snare', 1, 5");
        add("11, 1, 'Snare 2', 0, 1, 'Snare', 0, 0");
        add("12, 1, 'Snare 10', 0, 1, 'Snare', 0, 0");
        add("13, 1, 'Snare Fav', 0, 1, 'Snare', 1, 0");
        add("14, 1, 'Sidestick', 0, 1, 'Snare', 0, 7");
        add("15, 1, 'Snare Busy', 0, 1, 'Snare', 0, 3");
        add("20, 1, 'Closed Hat', 0, 1, 'Hat', 0, 0");
        add("21, 1, 'Open Hat 1', 0, 1, 'Hat', 0, 0");
        add("22, 1, 'Crash Open', 0, 1, 'Hat', 0, 0");
        add("23, 1, 'OHH 808', 0, 1, 'Hat', 0, 0");
        add("24, 1, 'Ride Cymbal', 0, 1, 'Perc', 0, 0");
        add("30, 1, 'Beat', 2, 1, 'Drums', 0, 0");
    }

    void add(const std::string& values) {
        exec(*db_,
             "INSERT INTO samples (id, source_id, name, kind, status, category, favorite,"
             " play_count, path, dir, ext, size, mtime, added_at, duration)"
             " SELECT column1, column2, column3, column4, column5, column6, column7, column8,"
             " '/p/' || column1 || '.wav', '', 'wav', 1, 1, 1, 1.0 FROM (VALUES ("
                 + values + "))");
    }

    std::vector<std::int64_t> candidate_ids(DrumRole role, std::size_t limit = 8) {
        std::vector<std::int64_t> out;
        auto rows = kit_role_candidates(*db_, role, limit);
        EXPECT_TRUE(rows) << rows.error().message;
        if (rows)
            for (const auto& r : *rows)
                out.push_back(r.id);
        return out;
    }

    test::TempDir dir_;
    std::shared_ptr<db::Db> db_;
};

TEST_F(MidiKitTest, RoleCandidatesFollowCategoryWordsAndOrder) {
    struct Case {
        DrumRole role;
        std::vector<std::int64_t> ids;
    };
    const std::vector<Case> cases{
        // Only playable one-shots: no loop, offline or failed sample.
        {DrumRole::kKick, {1}},
        // Favourites first, then plays, then natural name order; names with "rim" go
        // last, and before them names with "side".
        {DrumRole::kSnare, {13, 15, 11, 12, 14, 10}},
        {DrumRole::kClap, {}},
        // Open hats and cymbals are kept off the closed hat; case is ignored.
        {DrumRole::kHat, {20}},
        {DrumRole::kOpenHat, {23, 21}},
        {DrumRole::kPerc, {24}},
        // Cymbals come only from "Hat": the "Perc" ride is not one.
        {DrumRole::kCymbal, {22}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(candidate_ids(c.role), c.ids) << records::drum_role_name(c.role);
    EXPECT_EQ(candidate_ids(DrumRole::kSnare, 2), (std::vector<std::int64_t>{13, 15}));
    EXPECT_EQ(candidate_ids(DrumRole::kSnare, 0), (std::vector<std::int64_t>{13}));
}

TEST_F(MidiKitTest, StoredChoiceWhileUsableElseBestCandidate) {
    records::MidiKit kit{};
    // Nothing stored: the best candidate; no candidate: nothing at all.
    auto kick = build_kit_slot(*db_, kit, DrumRole::kKick);
    ASSERT_TRUE(kick) << kick.error().message;
    ASSERT_TRUE(kick->sample);
    EXPECT_EQ(kick->sample->id, 1);
    EXPECT_FALSE(kick->chosen);
    auto clap = build_kit_slot(*db_, kit, DrumRole::kClap);
    ASSERT_TRUE(clap);
    EXPECT_EQ(records::to_json_text(*clap),
              R"({"role":"clap","sample":null,"chosen":false,"candidates":[]})");
    EXPECT_FALSE(kit_slot_for_role(*db_, kit, DrumRole::kClap));

    // A stored loop is no candidate but may be the choice.
    kit[0] = 2;
    kick = build_kit_slot(*db_, kit, DrumRole::kKick);
    ASSERT_TRUE(kick && kick->sample);
    EXPECT_EQ(kick->sample->id, 2);
    EXPECT_TRUE(kick->chosen);
    EXPECT_EQ(kick->candidates.size(), 1u);
    EXPECT_EQ(
        records::to_json_text(*kick),
        R"({"role":"kick","sample":{"id":2,"name":"Kick Loop 120","ext":"wav","path":"/p/2.wav"},)"
        R"("chosen":true,"candidates":[{"id":1,"name":"Kick Deep","ext":"wav","path":"/p/1.wav"}]})");
    auto play = kit_slot_for_role(*db_, kit, DrumRole::kKick);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->first, DrumRole::kKick);
    EXPECT_EQ(play->second, std::filesystem::path("/p/2.wav"));

    // Offline, MIDI, deleted: the best candidate stands in, not chosen.
    for (std::int64_t id : {3, 30, 999}) {
        kit[0] = id;
        auto c = choose_kit_sample(*db_, kit, DrumRole::kKick, kick->candidates.front());
        ASSERT_TRUE(c && *c) << id;
        EXPECT_EQ((*c)->sample.id, 1);
        EXPECT_FALSE((*c)->chosen);
        c = choose_kit_sample(*db_, kit, DrumRole::kKick, std::nullopt);
        ASSERT_TRUE(c);
        EXPECT_FALSE(*c);
    }
    // The offline choice comes back with its drive.
    kit[0] = 3;
    exec(*db_, "UPDATE sources SET online = 1 WHERE id = 2");
    play = kit_slot_for_role(*db_, kit, DrumRole::kKick);
    ASSERT_TRUE(play);
    EXPECT_EQ(play->second, std::filesystem::path("/p/3.wav"));
}

TEST_F(MidiKitTest, SetKitSampleStoresInRoleOrderAndDeletesWhenEmpty) {
    auto stored = [&] {
        return db::get_setting(*db_, "midi_kit");
    };
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kKick, 12));
    EXPECT_EQ(stored(), std::optional<std::string>(R"({"kick":12})"));
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kKick, std::nullopt));
    EXPECT_FALSE(stored());
    EXPECT_EQ(db::testing::count(*db_, "SELECT COUNT(*) FROM settings WHERE key = 'midi_kit'"), 0);

    // A broken text reads as an empty kit and is overwritten; roles keep their order.
    ASSERT_TRUE(db::set_setting(*db_, "midi_kit", std::string("[1,2")));
    EXPECT_EQ(read_midi_kit_setting(*db_), records::MidiKit{});
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kOpenHat, 40));
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kKick, 7));
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kKick, 12));
    EXPECT_EQ(stored(), std::optional<std::string>(R"({"kick":12,"openHat":40})"));
    const records::MidiKit kit = read_midi_kit_setting(*db_);
    EXPECT_EQ(kit[0], 12);
    EXPECT_EQ(kit[4], 40);
    ASSERT_TRUE(set_kit_sample(*db_, DrumRole::kSnare, std::nullopt));
    EXPECT_EQ(stored(), std::optional<std::string>(R"({"kick":12,"openHat":40})"));
}

}  // namespace
}  // namespace vesk::midi_kit
