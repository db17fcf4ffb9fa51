/*
 * Drives the sample edit commands by name with JSON arguments and checks each answer together with
 * the rows and files left behind. The basic fixture serves favourites, tags, tempo and key; one
 * built on it adds a real folder whose files have rows, for renames and dates, and another opens a
 * prepared library of a million samples. Several tests read the database's generation before and
 * after a command: it rises by one when the caches must be rebuilt and stays put otherwise.
 */
#include "commands/sample_edit_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "db/sample_rows.hpp"
#include "shell/call.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using db::testing::count;
using db::testing::exec;

class SampleEditCommandsTest : public testing::EditFixture {
  protected:
    // Reads one value of one row. The expression goes into the query as written, so it can be a
    // condition, giving 1 or 0, or pack two columns into one number: key_pc * 10 + key_mode gives
    // 32 for 3 and 2. The cast drops decimals, so a bpm of 120.46 would read as 120.
    std::int64_t column(const std::string& expr, std::int64_t id) {
        return count(*db_, "SELECT CAST((" + expr
                               + ") AS INTEGER) FROM samples WHERE id = " + std::to_string(id));
    }
    std::uint64_t generation() const { return db_->generation.load(); }
};

TEST_F(SampleEditCommandsTest, SetFavoriteMarksEveryListedSample) {
    const auto before = generation();
    // Sample 999 has no row and is passed over without an error. The four counted next are 1 and
    // 3, marked here, and 2 and 7, which were favourites already; clearing those two leaves 2.
    EXPECT_EQ(ok("set_favorite", R"({"ids": [1, 3, 999], "favorite": true})"), nullptr);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE favorite = 1 AND id IN (1, 2, 3, 7)"),
              4);
    EXPECT_EQ(ok("set_favorite", R"({"ids": [2, 7], "favorite": false})"), nullptr);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE favorite = 1"), 2);
    EXPECT_EQ(ok("set_favorite", R"({"ids": [], "favorite": false})"), nullptr);
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE favorite = 1"), 2);
    EXPECT_EQ(generation(), before);  // the caches need no rebuild for a favourite
    EXPECT_EQ(fails("set_favorite", R"({"ids": [1]})"),
              "invalid args `favorite` for command `set_favorite`: command set_favorite missing "
              "required key favorite");
}

// An id list is a set: a list that repeats its ids writes each row once, as the list
// of each id once does, and answers in the order of first places.
TEST_F(SampleEditCommandsTest, RepeatedIdsActOnceOnEachRow) {
    // Gives the number of rows a command wrote, with its parsed answer. SQLite's total_changes()
    // counts from the opening of a connection, so it is read on the writer before and after, and
    // only the difference belongs to the command.
    const auto rows_written = [&](const std::string& command, const std::string& args) {
        const auto changes = [&] {
            auto n = db_->writer.lock()->query_row(
                "SELECT total_changes()", {}, [](const db::Row& row) { return row.integer(0); });
            EXPECT_TRUE(n) << n.error().message;
            return n ? *n : -1;
        };
        const std::int64_t before = changes();
        const testing::Answer answer = run(command, args);
        EXPECT_TRUE(answer.ok) << answer.payload;
        return std::pair(changes() - before,
                         answer.ok ? nlohmann::json::parse(answer.payload) : nlohmann::json());
    };
    // Builds 3,1,3,1 and so on: 2001 entries but two distinct ids, whose first places give the
    // same order as the short list, 3 then 1.
    std::string repeated = "3";
    for (int i = 0; i < 2000; ++i)
        repeated += i % 2 ? ",3" : ",1";
    struct Case {
        const char* command;
        const char* rest;  // the arguments after the list
    };
    // The rest must not be empty, because a comma already stands before it in the call; file_dates
    // gets an argument it doesn't read just to fill that place.
    const Case cases[] = {
        {"set_favorite", R"("favorite": true)"},
        {"set_sample_values", R"("key": {"to": "noKey"})"},
        {"get_samples", R"("bogus": 0)"},
        {"file_dates", R"("bogus": 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The same edit runs twice on the same rows. SQLite counts a row that an UPDATE matches
        // even if its values stay the same, so the second count can be held against the first.
        const auto once =
            rows_written(c.command, std::string(R"({"ids": [3, 1], )") + c.rest + "}");
        const auto many = rows_written(c.command, R"({"ids": [)" + repeated + "], " + c.rest + "}");
        EXPECT_EQ(many.first, once.first);
        EXPECT_EQ(many.second, once.second);
    }
}

// A library of a million samples in one source, made once by the build, copied in
// before the fixture opens it.
class MillionRowLibraryTest : public testing::EditFixture {
  protected:
    const char* library_rows() const override { return ""; }
    void SetUp() override {
        // The test works on its own copy, so its writes don't reach the library that the build
        // made. A missing source file makes copy_file throw, which fails the test here.
        fs::copy_file(fs::path(VESK_MILLION_ROW_LIBRARY) / "library.db", dir_ / "library.db");
        EditFixture::SetUp();
    }
};

// The page's largest calls act on every row of a library of a million samples; read
// from the call's text as a host reads it, they run to the end.
TEST_F(MillionRowLibraryTest, CallsOnEveryRowRun) {
    ASSERT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE name_key IS NULL"), 0);
    std::string ids;
    // Ids 100 to 1000099, exactly 1000000 of them; the comma after the last is taken off, as JSON
    // allows none there.
    for (std::int64_t id = 100; id < 1000100; ++id)
        ids += std::to_string(id) + ",";
    ids.pop_back();
    // Sends a call from its raw text, so reading the message is part of what is tested. The reply
    // shares ownership of the promise and may fill it from another thread; get() waits for that
    // without a time limit.
    const auto call = [&](const std::string& text) {
        shell::Call c = shell::read_call_message(text);
        auto promise = std::make_shared<std::promise<testing::Answer>>();
        auto answer = promise->get_future();
        c.reply = shell::Reply(
            [promise](bool ok, std::string payload) {
                promise->set_value({ok, std::move(payload)});
            },
            c.command);
        dispatcher_.dispatch(std::move(c));
        return answer.get();
    };
    const testing::Answer favorite =
        call(R"({"cmd": "set_favorite", "args": {"ids": [)" + ids + R"(], "favorite": true}})");
    EXPECT_TRUE(favorite.ok) << favorite.payload;
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE favorite = 1 AND id >= 100"),
              1000000);
    const testing::Answer added =
        call(R"({"cmd": "add_to_collection", "args": {"collectionId": 5, "ids": [)" + ids + "]}}");
    EXPECT_TRUE(added.ok) << added.payload;
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM collection_items WHERE collection_id = 5"),
              1000000);
}

TEST_F(SampleEditCommandsTest, SetUserTagsStoresTheCleanedListAndMakesItSearchable) {
    const auto before = generation();
    // " Lo Fi " is trimmed, put in lower case and joined with a dash, which makes the second tag a
    // repeat that is dropped, as is the empty one. "Vox!" loses its mark, and the two spaces in
    // "Hip  Hop" become two dashes.
    auto sample =
        ok("set_user_tags", R"({"id": 4, "tags": [" Lo Fi ", "lo-fi", "", "Vox!", "Hip  Hop"]})");
    EXPECT_EQ(sample.at("id"), 4);
    EXPECT_EQ(sample.at("userTags"), (std::vector<std::string>{"lo-fi", "vox", "hip--hop"}));
    EXPECT_EQ(generation(), before);
    // The search finds the sample by its new tag.
    auto page = ok("query_samples", R"({"request": {"filters": {"text": "vox"}}})");
    EXPECT_EQ(testing::row_ids(page.at("rows")), (Ids{4}));

    sample = ok("set_user_tags", R"({"id": 4, "tags": []})");
    EXPECT_EQ(sample.at("userTags"), nlohmann::json::array());
    page = ok("query_samples", R"({"request": {"filters": {"text": "vox"}}})");
    EXPECT_EQ(page.at("total"), 0);
    EXPECT_EQ(ok("set_user_tags", R"({"id": 999, "tags": ["x"]})"), nullptr);
}

// A failure between the tag column and the search row changes neither.
TEST_F(SampleEditCommandsTest, SetUserTagsIsAllOrNothing) {
    exec(*db_, "DROP TABLE samples_fts");
    EXPECT_EQ(fails("set_user_tags", R"({"id": 4, "tags": ["vox"]})"),
              "no such table: samples_fts");
    // An empty tag list is stored as a lone comma, so this row shows that the new tag was not
    // kept.
    EXPECT_EQ(count(*db_, "SELECT COUNT(*) FROM samples WHERE id = 4 AND user_tags = ','"), 1);
}

TEST_F(SampleEditCommandsTest, SetSampleValuesChecksBeforeWriting) {
    struct Case {
        const char* changes;
        const char* sentence;  // nullptr: accepted
        double bpm = 0;        // stored when accepted
    };
    // Both ends of the range are allowed. Rounding goes through hundredths: 120.456 becomes
    // 12045.6, then 12046, then 120.46, while 99.125 gives exactly 9912.5 and goes up to 99.13.
    // The range is checked on the value as sent, so 19.995 is refused before rounding could lift
    // it to 20. With a bad tempo and a bad key together, the tempo's sentence is the answer. The
    // last two cases fail earlier, while the argument is read.
    const Case cases[] = {
        {R"("tempo": {"to": "bpm", "bpm": 20})", nullptr, 20},
        {R"("tempo": {"to": "bpm", "bpm": 999})", nullptr, 999},
        {R"("tempo": {"to": "bpm", "bpm": 120.456})", nullptr, 120.46},
        {R"("tempo": {"to": "bpm", "bpm": 99.125})", nullptr, 99.13},
        {R"("tempo": {"to": "bpm", "bpm": 19.99})", "Enter a tempo between 20 and 999 BPM"},
        {R"("tempo": {"to": "bpm", "bpm": 19.995})", "Enter a tempo between 20 and 999 BPM"},
        {R"("tempo": {"to": "bpm", "bpm": 999.01})", "Enter a tempo between 20 and 999 BPM"},
        {R"("key": {"to": "key", "pc": 12, "mode": 0})", "That isn't a key"},
        {R"("key": {"to": "key", "pc": 0, "mode": 3})", "That isn't a key"},
        {R"("tempo": {"to": "bpm", "bpm": 5}, "key": {"to": "key", "pc": 12, "mode": 0})",
         "Enter a tempo between 20 and 999 BPM"},
        {R"("tempo": {"to": "bpm", "bpm": "x"})",
         "invalid args `tempo` for command `set_sample_values`: invalid type: string \"x\", "
         "expected f64"},
        {R"("tempo": {"to": "fast"})",
         "invalid args `tempo` for command `set_sample_values`: unknown variant `fast`, expected "
         "one of "
         "`bpm`, `noTempo`, `detected`"},
    };
    for (const Case& c : cases) {
        const std::string args = std::string(R"({"ids": [1], )") + c.changes + "}";
        const auto before = generation();
        if (c.sentence == nullptr) {
            const auto samples = ok("set_sample_values", args);
            ASSERT_EQ(samples.size(), 1u) << args;
            EXPECT_DOUBLE_EQ(samples[0].at("bpm").get<double>(), c.bpm) << args;
            EXPECT_EQ(generation(), before + 1) << args;
        } else {
            // No case sends 77, so a value written by a refused call would show. It also replaces
            // what an earlier accepted case stored, and plain SQL leaves the generation as it was.
            exec(*db_, "UPDATE samples SET bpm = 77 WHERE id = 1");
            EXPECT_EQ(fails("set_sample_values", args), c.sentence) << args;
            EXPECT_EQ(column("bpm", 1), 77) << args;
            EXPECT_EQ(generation(), before) << args;
        }
    }
}

TEST_F(SampleEditCommandsTest, SetSampleValuesSetsAndClearsTheUsersValues) {
    // The list holds an unknown id and a repeat; the answer leaves out 999 and gives 5 once, at
    // its first place.
    const auto samples = ok(
        "set_sample_values",
        R"({"ids": [5, 999, 2, 5], "tempo": {"to": "noTempo"}, "key": {"to": "key", "pc": 3, "mode": 2}})");
    EXPECT_EQ(testing::row_ids(samples), (Ids{5, 2}));
    for (const std::int64_t id : {5, 2}) {
        // "No tempo" is itself a user's value: user_bpm holds 0 while bpm is NULL. A user_bpm of
        // NULL means instead that the user has set nothing, which is what "detected" brings back.
        EXPECT_EQ(column("user_bpm", id), 0);
        EXPECT_EQ(column("bpm IS NULL", id), 1);
        EXPECT_EQ(column("bpm_source", id), 4);
        EXPECT_EQ(column("user_key_pc * 10 + user_key_mode", id), 32);
        EXPECT_EQ(column("key_pc * 10 + key_mode", id), 32);
        EXPECT_EQ(column("key_source", id), 4);
    }
    ok("set_sample_values", R"({"ids": [5], "tempo": null, "key": {"to": "noKey"}})");
    // "No key" can't be stored as 0, which is a valid pc, so user_key_pc holds -1 and the other
    // key columns are NULL.
    EXPECT_EQ(column("user_key_pc", 5), -1);
    EXPECT_EQ(column("user_key_mode IS NULL AND key_pc IS NULL AND key_mode IS NULL", 5), 1);
    EXPECT_EQ(column("user_bpm", 5), 0);  // a null tempo leaves the tempo alone

    // Neither change: the rows are written again and the caches rebuilt.
    const auto before = generation();
    const auto same = ok("set_sample_values", R"({"ids": [3, 4]})");
    EXPECT_EQ(testing::row_ids(same), (Ids{3, 4}));
    EXPECT_EQ(generation(), before + 1);
    EXPECT_EQ(ok("set_sample_values", R"({"ids": []})"), nlohmann::json::array());
}

TEST_F(SampleEditCommandsTest, DetectedHandsOnlyTheUsersValuesBackToAnalysis) {
    // Without an indexer in the state, set_sample_values would still reset the rows but queue no
    // jobs.
    start_indexer();
    // A reset queues every pending job, not just its own, so all rows are first marked as analysed
    // to keep other samples out of the totals below. Sample 8 gets a user key, 0 and 0, that
    // differs from the F#m in its name.
    exec(*db_,
         "UPDATE samples SET status = 1, analysis_version = 99;"
         "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, status,"
         " analysis_version, user_key_pc, user_key_mode, key_pc, key_mode, key_source)"
         " VALUES (8, 1, '/lib/keys F#m.wav', '', 'keys F#m', 'wav', 1, 1, 1, 1, 99, 0, 0, 0, 0, "
         "4);");
    // Nobody set sample 1's values: nothing changes and nothing is queued.
    ok("set_sample_values",
       R"({"ids": [1], "tempo": {"to": "detected"}, "key": {"to": "detected"}})");
    EXPECT_EQ(column("bpm", 1), 120);
    EXPECT_EQ(column("key_pc", 1), 9);
    EXPECT_EQ(column("status", 1), 1);
    EXPECT_EQ(state_->indexer->total.load(), 0u);

    // A user tempo goes back to analysis and stays empty until it ran.
    ok("set_sample_values", R"({"ids": [2], "tempo": {"to": "bpm", "bpm": 128}})");
    const auto reset = ok("set_sample_values", R"({"ids": [2], "tempo": {"to": "detected"}})");
    EXPECT_EQ(reset[0].at("bpm"), nullptr);
    EXPECT_EQ(column("user_bpm IS NULL AND bpm_source = 0 AND status = 0", 2), 1);
    EXPECT_EQ(analysed(1), (Ids{2}));

    // A user key goes back to the key the name gives, at once.
    const auto key = ok("set_sample_values", R"({"ids": [8], "key": {"to": "detected"}})");
    // F# lies six semitones above C, hence pc 6, and the minor key is mode 1. The source changes
    // from 4, the user's, to 1, and the sample is still queued for analysis.
    EXPECT_EQ(column("user_key_pc IS NULL AND key_pc = 6 AND key_mode = 1 AND key_source = 1", 8),
              1)
        << key.dump();
    EXPECT_EQ(column("status", 8), 0);
    // One job for sample 2 and one for sample 8; the call on sample 1 added none.
    EXPECT_EQ(state_->indexer->total.load(), 2u);
}

// The files of these tests are real; the rows point at them.
class RenameSamplesTest : public SampleEditCommandsTest {
  protected:
    void SetUp() override {
        // The base comes first, because the folder and the source row below need the database it
        // opens.
        SampleEditCommandsTest::SetUp();
        root_ = dir_ / "Pack";
        fs::create_directories(root_);
        exec(*db_, "INSERT INTO sources (id, path, name, added_at) VALUES (10, '" + root_.string()
                       + "', 'Pack', 1);");
    }
    // Writes a file and gives it a sample row and a search row under the same id, counted up from
    // 100. The name is stored without its extension and the extension without its dot, so "noext"
    // gets an empty one. Size and mtime are fixed at 1 and don't describe the file. Names go into
    // the SQL between plain quotes, so they must not contain an apostrophe.
    std::int64_t add_file(const std::string& file_name, const std::string& bytes = "audio") {
        const fs::path path = dir_.write("Pack/" + file_name, bytes);
        const std::int64_t id = next_id_++;
        const fs::path p(file_name);
        std::string ext = p.extension().string();
        if (!ext.empty())
            ext.erase(0, 1);
        exec(*db_, "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) VALUES (" +
                       std::to_string(id) + ", 10, '" + path.string() + "', '', '" + p.stem().string() +
                       "', '" + ext + "', 1, 1, 1);"
                       "INSERT INTO samples_fts (rowid, text) VALUES (" + std::to_string(id) + ", '" +
                       p.stem().string() + "');");
        return id;
    }
    // A file that can't be opened reads as an empty string, which is why the tests give their
    // files some content.
    std::string content(const std::string& file_name) {
        std::ifstream in(root_ / file_name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> files() {
        std::vector<std::string> names;
        // Lists everything in the folder, companions and leftovers included, so a comparison also
        // catches a stray file. A directory is read in no fixed order, hence the sort; it goes by
        // bytes, which puts "Kick.wav" before "a.wav".
        for (const auto& e : fs::directory_iterator(root_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives an empty string both when the lookup fails and when the id has no row, so neither can
    // pass for a real path.
    std::string stored_path(std::int64_t id) {
        auto sample = db::sample_by_id(*db_, id);
        return sample && *sample ? (*sample)->path : std::string();
    }
    nlohmann::json rename(const nlohmann::json& renames) {
        return ok("rename_samples", nlohmann::json{{"renames", renames}}.dump());
    }

    fs::path root_;
    std::int64_t next_id_ = 100;
};

TEST_F(RenameSamplesTest, RefusedNamesKeepTheFile) {
    const std::int64_t id = add_file("kick.wav");
    const std::string n200(200, 'a');
    struct Case {
        std::string name;
        const char* error;  // nullptr: renamed (then renamed back)
        std::string to;     // as answered
    };
    // Names are trimmed before they are checked, so " kick. " ends in a dot and " nul " is a
    // reserved name. A refused name is answered as sent, an accepted one as trimmed. 200 letters
    // pass and 201 do not, the extension not counted. COM1 is reserved in either letter case, but
    // COM and COM10 are ordinary names. The control character U+0085 is refused like the tab,
    // though it takes two bytes in UTF-8.
    const Case cases[] = {
        {"   ", "The new name is empty", "   "},
        {"a/b", "Names can't contain / \\ : * ? \" < > |", "a/b"},
        {"a\\b", "Names can't contain / \\ : * ? \" < > |", "a\\b"},
        {"a:b", "Names can't contain / \\ : * ? \" < > |", "a:b"},
        {"a*b", "Names can't contain / \\ : * ? \" < > |", "a*b"},
        {"a?b", "Names can't contain / \\ : * ? \" < > |", "a?b"},
        {"a\"b", "Names can't contain / \\ : * ? \" < > |", "a\"b"},
        {"a<b", "Names can't contain / \\ : * ? \" < > |", "a<b"},
        {"a>b", "Names can't contain / \\ : * ? \" < > |", "a>b"},
        {"a|b", "Names can't contain / \\ : * ? \" < > |", "a|b"},
        {"a\tb", "Names can't contain / \\ : * ? \" < > |", "a\tb"},
        {"a\u0085b", "Names can't contain / \\ : * ? \" < > |", "a\u0085b"},
        {".hidden", "Names can't start or end with a dot", ".hidden"},
        {" kick. ", "Names can't start or end with a dot", " kick. "},
        {n200 + "b", "That name is too long", n200 + "b"},
        {"COM1", "Windows keeps that name for itself", "COM1"},
        {"lpt9", "Windows keeps that name for itself", "lpt9"},
        {" nul ", "Windows keeps that name for itself", " nul "},
        {" kick ", nullptr, "kick"},  // unchanged once trimmed: nothing to do
        {n200, nullptr, n200},
        {"COM", nullptr, "COM"},
        {"COM10", nullptr, "COM10"},
        {"kick 2", nullptr, "kick 2"},
    };
    for (const Case& c : cases) {
        const auto results = rename(nlohmann::json::array({{{"id", id}, {"name", c.name}}}));
        ASSERT_EQ(results.size(), 1u);
        const auto& r = results[0];
        EXPECT_EQ(r.at("id"), id);
        EXPECT_EQ(r.at("from"), "kick") << c.name;
        EXPECT_EQ(r.at("to"), c.to) << c.name;
        if (c.error != nullptr) {
            EXPECT_EQ(r.at("error"), c.error) << c.name;
        } else {
            EXPECT_EQ(r.at("error"), nullptr) << c.name;
            EXPECT_EQ(files(), (std::vector<std::string>{c.to + ".wav"})) << c.name;
            // Puts the file back so that the next case starts from kick.wav again. The checks
            // after the branch then hold for both kinds of case: a refused name must have left the
            // file and its row alone.
            rename(nlohmann::json::array({{{"id", id}, {"name", "kick"}}}));
        }
        EXPECT_EQ(files(), (std::vector<std::string>{"kick.wav"})) << c.name;
        EXPECT_EQ(stored_path(id), (root_ / "kick.wav").string()) << c.name;
    }
    EXPECT_EQ(ok("rename_samples", R"({"renames": []})"), nlohmann::json::array());
}

TEST_F(RenameSamplesTest, RenamesMoveTheFileItsCompanionAndTheRow) {
    const std::int64_t kick = add_file("kick.wav", "K");
    // The companion carries the sample's whole file name plus its own ending and has no row, so
    // only the rename of kick.wav can move it.
    dir_.write("Pack/kick.wav.asd", "analysis");
    const std::int64_t a = add_file("a.wav", "A");
    const std::int64_t b = add_file("b.wav", "B");
    const std::int64_t plain = add_file("noext", "N");
    const auto before = generation();

    // Each of these needs more than a look at whether the target exists. Where the file system
    // ignores case, "Kick.wav" already exists as the very file being renamed. In the swap both
    // targets are taken at the start, each by a file that the same batch moves away.
    const auto results = rename(nlohmann::json::array({
        {{"id", kick}, {"name", "Kick"}},  // letter case only
        {{"id", a}, {"name", "b"}},        // a swap within one batch
        {{"id", b}, {"name", "a"}},
        {{"id", plain}, {"name", "plain"}},
    }));
    for (const auto& r : results)
        EXPECT_EQ(r.at("error"), nullptr) << r.dump();
    EXPECT_EQ(results[0].at("from"), "kick");
    EXPECT_EQ(results[0].at("to"), "Kick");
    EXPECT_EQ(files(),
              (std::vector<std::string>{"Kick.wav", "Kick.wav.asd", "a.wav", "b.wav", "plain"}));
    // The names in the folder are the same before and after a swap; only the contents show that
    // the files changed places.
    EXPECT_EQ(content("a.wav"), "B");
    EXPECT_EQ(content("b.wav"), "A");
    EXPECT_EQ(content("Kick.wav.asd"), "analysis");
    EXPECT_EQ(stored_path(kick), (root_ / "Kick.wav").string());
    EXPECT_EQ(stored_path(a), (root_ / "b.wav").string());
    EXPECT_EQ(stored_path(plain), (root_ / "plain").string());
    const auto sample = ok("get_sample", "{\"id\": " + std::to_string(a) + "}");
    EXPECT_EQ(sample.at("name"), "b");
    // Four renames in one batch raise the generation once, not once for each file.
    EXPECT_EQ(generation(), before + 1);
    // The search row follows the new name.
    const auto page = ok("query_samples", R"({"request": {"filters": {"text": "plain"}}})");
    EXPECT_EQ(testing::row_ids(page.at("rows")), (Ids{plain}));
}

TEST_F(RenameSamplesTest, CollisionsAreReportedPerItem) {
    const std::int64_t one = add_file("one.wav", "1");
    const std::int64_t two = add_file("two.wav", "2");
    const std::int64_t three = add_file("three.wav", "3");
    const std::int64_t gone = add_file("gone.wav");
    fs::remove(root_ / "gone.wav");
    dir_.write("Pack/taken.wav", "T");
    // Sample 50 belongs to a source marked as not online, and the answer must name the drive, not
    // a missing file.
    exec(
        *db_,
        "INSERT INTO sources (id, path, name, added_at, online) VALUES (11, '/offline', 'O', 1, 0);"
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at) VALUES"
        " (50, 11, '/offline/x.wav', '', 'x', 'wav', 1, 1, 1);");

    // Each item succeeds or fails alone, and the results keep the order of the request. The first
    // item gets "same.wav"; "SAME" then clashes with it and two.wav keeps its name. "taken.wav" is
    // in no item, so it won't be moved away and blocks the third. The last id has no row, which
    // leaves its "from" empty.
    const auto results = rename(nlohmann::json::array({
        {{"id", one}, {"name", "same"}},
        {{"id", two}, {"name", "SAME"}},     // the same new file where case is ignored
        {{"id", three}, {"name", "taken"}},  // a file nobody moves away holds the name
        {{"id", gone}, {"name", "back"}},
        {{"id", 50}, {"name", "y"}},
        {{"id", 4242}, {"name", "z"}},
    }));
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].at("error"), nullptr);
    EXPECT_EQ(results[1].at("error"), "Another file here is getting the same name");
    EXPECT_EQ(results[2].at("error"), "There's already a file called taken.wav");
    EXPECT_EQ(results[3].at("error"), "The file isn't there any more");
    EXPECT_EQ(results[4].at("error"), "This sample's drive isn't connected");
    EXPECT_EQ(results[5],
              (nlohmann::json{
                  {"id", 4242}, {"from", ""}, {"to", "z"}, {"error", "No longer in the library"}}));
    EXPECT_EQ(files(), (std::vector<std::string>{"same.wav", "taken.wav", "three.wav", "two.wav"}));
    EXPECT_EQ(content("taken.wav"), "T");
}

TEST_F(RenameSamplesTest, ADatabaseFailurePutsEveryFileBack) {
    const std::int64_t one = add_file("one.wav", "1");
    dir_.write("Pack/one.wav.asd", "a");
    const std::int64_t two = add_file("two.wav", "2");
    // The trigger makes any update of a sample's name fail while files can still be moved, so the
    // disk and the library would part ways if the files weren't put back.
    exec(*db_,
         "CREATE TRIGGER no_rename BEFORE UPDATE OF name ON samples BEGIN SELECT RAISE(ABORT, "
         "'disk is full'); END;");
    const auto before = generation();
    const auto results = rename(nlohmann::json::array({
        {{"id", one}, {"name", "uno"}},
        {{"id", two}, {"name", "two"}},  // unchanged: not moved, no error
    }));
    // The database's own message is passed on after the fixed words. The second item keeps its
    // name, so the failure doesn't touch it and it reports no error.
    EXPECT_EQ(results[0].at("error"), "Couldn't rename it: disk is full");
    EXPECT_EQ(results[1].at("error"), nullptr);
    EXPECT_EQ(files(), (std::vector<std::string>{"one.wav", "one.wav.asd", "two.wav"}));
    EXPECT_EQ(content("one.wav"), "1");
    EXPECT_EQ(stored_path(one), (root_ / "one.wav").string());
    EXPECT_EQ(generation(), before);
}

TEST_F(RenameSamplesTest, WaitsForTheScanLock) {
    start_indexer();
    const std::int64_t id = add_file("kick.wav");
    // The lock is taken before the call is sent, or the rename could finish first. The command
    // takes it on the blocking pool, so dispatch returns here and does not wait for a lock that
    // this very thread holds.
    std::unique_lock scan(state_->indexer->scan_lock);
    auto promise = std::make_shared<std::promise<testing::Answer>>();
    auto answer = promise->get_future();
    shell::Call call;
    call.command = "rename_samples";
    call.args = std::make_shared<const json::Value>(
        nlohmann::json{{"renames", {{{"id", id}, {"name", "snare"}}}}});
    call.reply = shell::Reply(
        [promise](bool ok, std::string payload) {
            promise->set_value({ok, payload});
        },
        "rename_samples");
    dispatcher_.dispatch(std::move(call));
    using namespace std::chrono_literals;
    // Silence alone would not prove that the rename is waiting, so the folder is checked as well:
    // the file must not have moved while the lock is held.
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(files(), (std::vector<std::string>{"kick.wav"}));
    scan.unlock();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(files(), (std::vector<std::string>{"snare.wav"}));
}

TEST_F(RenameSamplesTest, FileDatesReadTheFilesOrGiveNulls) {
    const std::int64_t id = add_file("kick.wav");
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "kick.wav").c_str(), &st), 0);
    // 999 has no row and is left out, so three answers come back, in the order asked. Samples 6
    // and 1 have rows but no readable file, and they stay in the list with nulls.
    auto dates = ok("file_dates", "{\"ids\": [" + std::to_string(id) + ", 6, 1, 999]}");
    ASSERT_EQ(dates.size(), 3u);
    EXPECT_EQ(dates[0].at("id"), id);
    EXPECT_EQ(dates[0].at("modified"), st.st_mtim.tv_sec);
    ASSERT_TRUE(dates[0].at("created").is_number_integer());
    // A file is created no later than its last write, and without a birth time the two dates are
    // equal; one second is allowed on top.
    EXPECT_LE(dates[0].at("created").get<std::int64_t>(), st.st_mtim.tv_sec + 1);
    // The offline sample and the missing file.
    EXPECT_EQ(dates[1], (nlohmann::json{{"id", 6}, {"created", nullptr}, {"modified", nullptr}}));
    EXPECT_EQ(dates[2], (nlohmann::json{{"id", 1}, {"created", nullptr}, {"modified", nullptr}}));

    // A modification time before 1970 has no value.
    const timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
    // Sets the modification time to 86400 seconds, one day, before 1970, and UTIME_OMIT leaves the
    // access time alone. The negative seconds become no value. The creation date isn't checked,
    // since it depends on whether the file system keeps birth times: without them it would be null
    // too.
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "kick.wav").c_str(), times, 0), 0);
    dates = ok("file_dates", "{\"ids\": [" + std::to_string(id) + "]}");
    EXPECT_EQ(dates[0].at("modified"), nullptr);
    EXPECT_EQ(ok("file_dates", R"({"ids": []})"), nlohmann::json::array());
}

}  // namespace
}  // namespace vesk::commands
