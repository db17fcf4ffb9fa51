// Each list a command takes has a longest length that fits what it holds: one item
// more is refused with the list's sentence before any item is read, and nothing changes.

#include <cstddef>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/id_lists.hpp"
#include "db/filter_clauses.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

using db::testing::count;

class ListBoundsTest : public testing::EditFixture {};

// `n` copies of `item`, as a JSON array.
std::string array_of(std::size_t n, const std::string& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            out += ',';
        out += item;
    }
    return out + "]";
}

TEST_F(ListBoundsTest, AListOneItemPastItsBoundIsRefusedWithItsSentence) {
    struct Case {
        const char* command;
        ListBound bound;
        const char* item;  // one item of the list
        // The arguments around the list, which stands in for "@".
        std::string args;
        // Items of other lists counted with this one.
        std::size_t others = 0;
    };
    const std::string left_out = R"({"/x": )" + array_of(kLeftOutFolders.most / 2, R"("a")")
                                 + R"(, "/y": )" + array_of(kLeftOutFolders.most / 2, R"("b")");
    const ListBound filter_values{db::kMaxFilterValues,
                                  "A filter can hold at most 1,000 values in each of its lists"};
    const Case cases[] = {
        {"set_user_tags", kUserTags, R"("Vox")", R"({"id": 4, "tags": @})"},
        {"rename_samples", kRenames, R"({"id": 999, "name": "x"})", R"({"renames": @})"},
        {"get_samples", kSampleIds, "1", R"({"ids": @})"},
        {"ids_for_paths", kFilePaths, R"("/nowhere/a.wav")", R"({"paths": @})"},
        {"folder_candidates", kFolders, R"("/nowhere")", R"({"paths": @})"},
        {"add_sources", kFolders, R"("/nowhere")", R"({"paths": @})"},
        {"add_sources", kLeftOutFolders, R"("a")",
         R"({"paths": [], "exclude": )" + left_out + R"(, "/z": @}})", kLeftOutFolders.most},
        {"set_excluded_names", kExcludedNames, R"("Backup")", R"({"names": @})"},
        {"query_ids", filter_values, R"("vox")", R"({"filters": {"tags": @}})"},
        {"get_facets", filter_values, R"("wav")", R"({"filters": {"formats": @}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" ") + std::string(c.bound.refusal));
        const auto with = [&](std::size_t n) {
            std::string args = c.args;
            args.replace(args.find('@'), 1, array_of(n, c.item));
            return run(c.command, args);
        };
        const std::size_t most = c.bound.most - c.others;
        const testing::Answer at_bound = with(most);
        EXPECT_NE(at_bound.payload, c.bound.refusal);
        const testing::Answer past = with(most + 1);
        EXPECT_FALSE(past.ok);
        EXPECT_EQ(past.payload, c.bound.refusal);
    }
    // The refused tags left the sample's own as they were.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE id = 4 AND user_tags = ',vox,'"), 1);
}

}  // namespace
}  // namespace vesk::commands
