/*
 * Checks both lookups against the fixture's library, in which ids 1 and 7 resolve to paths, 6 is
 * on a disconnected drive and 999 has no row. Both tests change the database with raw SQL partway
 * through, so the order of their steps matters.
 */
#include "commands/sample_lookups.hpp"

#include <gtest/gtest.h>

#include "test_support/library_state.hpp"

namespace vesk::commands {
namespace {

class SampleLookupsTest : public testing::CommandFixture {};

TEST_F(SampleLookupsTest, ResolveSamplePath) {
    // The stored path is returned without looking for the file.
    auto online = resolve_sample_path(*state_, 1);
    ASSERT_TRUE(online) << online.error().message;
    EXPECT_EQ(*online, std::filesystem::path("/lib/A/kick 10.wav"));
    auto take = resolve_sample_path(*state_, 7);
    ASSERT_TRUE(take);
    EXPECT_EQ(*take, std::filesystem::path("/t/kick take.wav"));

    struct Case {
        std::int64_t id;
        const char* sentence;
    };
    const Case cases[] = {{6, "This sample's drive isn't connected"}, {999, "Sample not found"}};
    for (const Case& c : cases) {
        auto r = resolve_sample_path(*state_, c.id);
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error().message, c.sentence);
    }
    // Id 1 resolved above, so the rejection below shows that the lookup reads the database again
    // on the second call.
    db::testing::exec(*db_, "DELETE FROM samples WHERE id = 1;");
    auto removed = resolve_sample_path(*state_, 1);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message, "Sample not found");
}

TEST_F(SampleLookupsTest, SampleCategoryNeverFails) {
    EXPECT_EQ(sample_category(*state_, 1), std::optional<std::string>("kick"));
    EXPECT_EQ(sample_category(*state_, 3), std::nullopt);
    EXPECT_EQ(sample_category(*state_, 999), std::nullopt);
    // A failed read reports nothing either.
    db::testing::exec(*db_, "ALTER TABLE samples RENAME COLUMN category TO old_category;");
    // Id 1 gave "kick" above and its row is still there, so none can come only from the query
    // failing.
    EXPECT_EQ(sample_category(*state_, 1), std::nullopt);
}

}  // namespace
}  // namespace vesk::commands
