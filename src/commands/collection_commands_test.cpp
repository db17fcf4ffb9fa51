/*
 * Sends JSON arguments to the collection commands and checks their answers along with the rows
 * they leave in the database. Small sample ids such as 3, and the paths looked up at the end,
 * belong to samples the inherited fixture has stored. Each test makes its own collections through
 * `create` and reads them back through `collection`, so creating and listing must work for the
 * others to mean anything.
 */
#include "commands/collection_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

using Ids = std::vector<std::int64_t>;
using db::testing::count;

class CollectionCommandsTest : public testing::EditFixture {
  protected:
    // Gives -1 when the answer is no integer, so that the test goes on to its own checks instead
    // of throwing here.
    std::int64_t create(const std::string& name, const std::string& color = "#ff0000") {
        const auto id =
            ok("create_collection", nlohmann::json{{"name", name}, {"color", color}}.dump());
        return id.is_number_integer() ? id.get<std::int64_t>() : -1;
    }
    // Searches the whole list for the id. A missing collection comes back as JSON null, on which a
    // later .at() throws and fails the test.
    nlohmann::json collection(std::int64_t id) {
        for (const auto& c : ok("list_collections", "{}"))
            if (c.at("id") == id)
                return c;
        return nullptr;
    }
    // `count` runs the query and hands back its number, here the stored time and not a number of
    // rows.
    std::string added_at(std::int64_t collection, std::int64_t sample) {
        return std::to_string(count(
            *db_, "SELECT added_at FROM collection_items WHERE collection_id = "
                      + std::to_string(collection) + " AND sample_id = " + std::to_string(sample)));
    }
};

TEST_F(CollectionCommandsTest, CreateTrimsTheNameAndListsByNameIgnoringCase) {
    // Made in an order that differs from the listing. By bytes "Banana" and "Cherry" would come
    // before "apple"; the expected order puts "apple" first, so letter case is ignored.
    const std::int64_t banana = create("  Banana\t", "#123456");
    const std::int64_t apple = create("apple", "");
    const std::int64_t cherry = create("Cherry", "not a colour");
    const auto list = ok("list_collections", "{}");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0],
              (nlohmann::json{{"id", apple}, {"name", "apple"}, {"color", ""}, {"count", 0}}));
    EXPECT_EQ(list[1].at("id"), banana);
    EXPECT_EQ(list[1].at("name"), "Banana");
    EXPECT_EQ(list[1].at("color"), "#123456");
    EXPECT_EQ(list[2].at("color"), "not a colour");
    EXPECT_EQ(list[2].at("id"), cherry);
    // Names need not be unique.
    EXPECT_NE(create("apple"), apple);

    // U+3000 is the ideographic space, so a name made of white space outside ASCII is blank too.
    for (const char* blank : {"", "   ", "\u3000\n"}) {
        EXPECT_EQ(
            fails("create_collection", nlohmann::json{{"name", blank}, {"color", "#fff"}}.dump()),
            "A collection needs a name");
    }
    EXPECT_EQ(ok("list_collections", "{}").size(), 4u);
    EXPECT_EQ(fails("create_collection", R"({"name": "x"})"),
              "invalid args `color` for command `create_collection`: command create_collection "
              "missing required key color");
}

TEST_F(CollectionCommandsTest, UpdateChangesOnlyWhatIsGiven) {
    const std::int64_t id = create("Drums", "#111111");
    struct Case {
        const char* args;  // without the id
        const char* name;
        const char* color;
    };
    // The cases run in order on one row and build on each other: "Kicks" from the first must
    // survive the next three, and "#222222" from the second must survive the third. Moving a case
    // changes what the later ones should expect.
    const Case cases[] = {
        {R"("name": "  Kicks ", "color": null)", "Kicks", "#111111"},
        {R"("name": "   ", "color": "#222222")", "Kicks", "#222222"},
        {R"("name": null, "color": null)", "Kicks", "#222222"},
        {R"("color": "")", "Kicks", ""},
        {R"("name": "Snares")", "Snares", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ok("update_collection", "{\"id\": " + std::to_string(id) + ", " + c.args + "}"),
                  nullptr)
            << c.args;
        const auto row = collection(id);
        EXPECT_EQ(row.at("name"), c.name) << c.args;
        EXPECT_EQ(row.at("color"), c.color) << c.args;
    }
    // An unknown id is no failure.
    EXPECT_EQ(ok("update_collection", R"({"id": 999, "name": "x", "color": "y"})"), nullptr);
    // The update for id 999 added no row either.
    EXPECT_EQ(ok("list_collections", "{}").size(), 1u);
}

TEST_F(CollectionCommandsTest, AddAndRemoveItemsAllOrNothing) {
    const std::int64_t id = create("Set");
    const std::string cid = std::to_string(id);
    EXPECT_EQ(ok("add_to_collection", "{\"collectionId\": " + cid + ", \"ids\": [1, 2, 6]}"),
              nullptr);
    // Puts in a time that no fresh insert would write, so adding sample 1 again shows whether the
    // first time is kept.
    db::testing::exec(*db_, "UPDATE collection_items SET added_at = 7 WHERE sample_id = 1");
    // Ids already there keep the time they were first added; an empty list is fine.
    EXPECT_EQ(ok("add_to_collection", "{\"collectionId\": " + cid + ", \"ids\": [1, 3]}"), nullptr);
    EXPECT_EQ(ok("add_to_collection", "{\"collectionId\": " + cid + ", \"ids\": []}"), nullptr);
    EXPECT_EQ(added_at(id, 1), "7");
    // Samples 1, 2 and 6 from the first call and 3 from the second; the repeated 1 isn't counted
    // twice.
    EXPECT_EQ(collection(id).at("count"), 4);  // the offline sample counts too

    // One sample that doesn't exist: nothing of the call is added.
    EXPECT_EQ(fails("add_to_collection", "{\"collectionId\": " + cid + ", \"ids\": [4, 999]}"),
              "FOREIGN KEY constraint failed");
    // Sample 4 exists and came first in the failed call, so a count still at 4 shows that its row
    // was undone.
    EXPECT_EQ(collection(id).at("count"), 4);

    // Only sample 2 is in the collection. The other two ids are passed over, and the count drops
    // from 4 to 3.
    EXPECT_EQ(ok("remove_from_collection", "{\"collectionId\": " + cid + ", \"ids\": [2, 5, 999]}"),
              nullptr);
    EXPECT_EQ(collection(id).at("count"), 3);
    EXPECT_EQ(ok("sample_collections", R"({"id": 2})"), nlohmann::json::array());
    EXPECT_EQ(ok("sample_collections", R"({"id": 1})"), (Ids{id}));
}

TEST_F(CollectionCommandsTest, DeletingACollectionTakesItsItems) {
    const std::int64_t a = create("A");
    const std::int64_t b = create("B");
    for (const std::int64_t id : {a, b})
        ok("add_to_collection", "{\"collectionId\": " + std::to_string(id) + ", \"ids\": [3]}");
    auto holding = ok("sample_collections", R"({"id": 3})").get<Ids>();
    // Sorted because the test relies on no order in the answer. The comparison expects a's id to
    // be below b's.
    std::sort(holding.begin(), holding.end());
    EXPECT_EQ(holding, (Ids{a, b}));

    EXPECT_EQ(ok("delete_collection", "{\"id\": " + std::to_string(a) + "}"), nullptr);
    EXPECT_EQ(ok("sample_collections", R"({"id": 3})"), (Ids{b}));
    // Of the two rows holding sample 3, the one in b is left.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items"), 1);
    EXPECT_EQ(ok("delete_collection", R"({"id": 999})"), nullptr);
    // A sample that doesn't exist is in no collection: an empty list, not a failure.
    EXPECT_EQ(ok("sample_collections", R"({"id": 999})"), nlohmann::json::array());

    // Adding to the deleted collection fails and adds nothing.
    EXPECT_EQ(
        fails("add_to_collection", "{\"collectionId\": " + std::to_string(a) + ", \"ids\": [1]}"),
        "FOREIGN KEY constraint failed");
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items"), 1);

    // Deleting a sample takes it out of its collections.
    db::testing::exec(*db_, "DELETE FROM samples WHERE id = 3");
    // No command ran in between, so the database itself has to keep the count right when a sample
    // goes.
    EXPECT_EQ(collection(b).at("count"), 0);
}

TEST_F(CollectionCommandsTest, IdsForPathsMatchesStoredPathsExactly) {
    const auto ids = ok("ids_for_paths",
                        R"({"paths": ["/lib/snare.wav", "/LIB/snare.wav", "/lib/A/kick 2.wav",
                                      "/lib/snare.wav", "/lib//snare.wav", "/nowhere.wav", "/t/kick take.wav"]})");
    // Of the seven paths, the first and fourth give 4, the third 2 and the last 7. The other
    // letter case, the doubled slash and the unknown path give nothing, not even a gap, so ids
    // can't be matched to paths by position.
    EXPECT_EQ(ids, (Ids{4, 2, 4, 7}));
    EXPECT_EQ(ok("ids_for_paths", R"({"paths": []})"), nlohmann::json::array());
    // One element of the wrong type refuses the whole call, even beside a good path.
    EXPECT_EQ(fails("ids_for_paths", R"({"paths": ["/a", 3]})"),
              "invalid args `paths` for command `ids_for_paths`: invalid type: integer `3`, "
              "expected a string");
}

}  // namespace
}  // namespace vesk::commands
