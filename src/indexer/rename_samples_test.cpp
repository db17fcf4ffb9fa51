/*
 * Runs single-request planning, batch renames and the no-replace move against real files in a
 * temporary folder and a test library. A fixture writes files whose bytes are their original names
 * and adds a row for each, so after a batch a listing such as "B.wav=A.wav" shows which file ended
 * up where. Batch tests compare the returned errors with that listing, and some also with the
 * stored rows. Two tests install SQLite triggers that make the row update fail after the files
 * have moved, which sends the batch down its undo path.
 */
#include "indexer/rename_samples.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/sample_edits.hpp"
#include "db/sample_rows.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Binary mode keeps the bytes exactly as stored. A file that can't be opened reads as an empty
// string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A library of files in one folder, each holding its own name as its bytes.
struct Renames {
    // Members initialise in declaration order, and each later one uses an earlier one: the library
    // opens inside tmp, and the source row needs both db and root. Keep this order.
    test::TempDir tmp;
    std::shared_ptr<db::Db> db = db::testing::open_test_library(tmp);
    fs::path root = tmp / "Lib";
    std::int64_t source_id = *db::add_source_row(*db, root.string());

    // Creates the files and their rows; returns their ids in order.
    std::vector<std::int64_t> add(const Strings& names) {
        std::vector<db::ScannedFile> files;
        for (const auto& n : names) {
            const fs::path p = tmp.write("Lib/" + n, n);
            // The row's name is the stem, so "Loop.01.wav" is stored as "Loop.01". The row's ext
            // is "wav" even for "noext"; planning takes the extension from the path instead.
            files.push_back({.created = 1,
                             .existing_id = {},
                             .path = p.string(),
                             .dir = "",
                             .name = p.stem().string(),
                             .ext = "wav",
                             .size = 1,
                             .mtime = 1});
        }
        EXPECT_TRUE(db::upsert_scanned_samples(*db, source_id, "Lib", files));
        std::vector<std::int64_t> ids;
        // Looks each id up by path, so the ids follow the order of `names` whatever order the rows
        // were stored in. The two dereferences expect both a successful query and a row that was
        // found.
        for (const auto& f : files)
            ids.push_back(**db::sample_id_for_path(*db, f.path));
        return ids;
    }

    // Queries the library afresh on every call, so a test can compare rows from before and after a
    // batch.
    SamplesById rows() {
        SamplesById out;
        auto all = db::samples_of_source(*db, source_id);
        for (auto& s : *all)
            out[s.id] = s;
        return out;
    }

    std::vector<records::RenameResult> rename(const std::vector<records::RenameRequest>& requests) {
        return rename_samples_worker(*db, rows(), requests);
    }

    // Every file in the folder as "name=bytes", sorted.
    Strings files() {
        Strings out;
        for (const auto& e : fs::directory_iterator(root))
            out.push_back(e.path().filename().string() + "=" + read(e.path()));
        // Directory order is unspecified, hence the sort. It goes by byte value: capitals come
        // before small letters, and "Boom.wav.asd=" before "Boom.wav=" because '.' is lower than
        // '='. Expected lists must be written in that order.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Every row as "name path-file-name", sorted.
    Strings stored() {
        Strings out;
        for (const auto& [id, s] : rows())
            out.push_back(s.name + " " + fs::path(s.path).filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// An empty value of the same type as a result's error, for EXPECT_EQ to compare against.
std::optional<std::string> no_error() {
    return std::nullopt;
}

TEST(PlanRename, ChecksNamesInOrder) {
    Renames r;
    const auto ids = r.add({"kick.wav", "Loop.01.wav", "noext"});
    SamplesById rows = r.rows();
    // The three extra samples exist only in this map, not in the library. This one copies kick's
    // row, whose file is on disk, so the offline flag alone makes its plan fail.
    records::Sample offline = rows[ids[0]];
    offline.online = false;
    offline.id = 900;
    rows[900] = offline;
    records::Sample gone = rows[ids[0]];
    gone.id = 901;
    gone.path = (r.root / "gone.wav").string();
    rows[901] = gone;
    // A folder exists at this path but isn't a regular file, so it must be refused just like a
    // missing one.
    records::Sample folder = rows[ids[0]];
    folder.id = 902;
    folder.path = r.root.string();
    rows[902] = folder;

    const std::string forbidden = "Names can't contain / \\ : * ? \" < > |";
    const std::string dot = "Names can't start or end with a dot";
    const std::string reserved = "Windows keeps that name for itself";
    // Cases sit on both sides of each limit: 200 bytes pass and 201 fail; "Com1" is reserved but
    // "COM10" has five characters and passes; "con.x" passes because the whole name is compared. A
    // name that fails a check comes back untrimmed, as " kick. " does, while "  snare 01  " passes
    // as "snare 01". "Loop.01.wav" renamed to "Loop" gives "Loop.wav", since only the text after
    // the last dot is the extension.
    struct Case {
        std::int64_t id;
        std::string name;
        std::string error;     // empty: passes
        std::string to;        // the plan's `to`
        std::string new_file;  // for passing plans, "" when unchanged
    } cases[] = {
        {777, "x", "No longer in the library", "x", ""},
        {900, "x", "This sample's drive isn't connected", "x", ""},
        {ids[0], " \t\u3000", "The new name is empty", " \t\u3000", ""},
        {ids[0], "a/b", forbidden, "a/b", ""},
        {ids[0], "a\"b", forbidden, "a\"b", ""},
        {ids[0], "a|b", forbidden, "a|b", ""},
        {ids[0], "a\x01z", forbidden, "a\x01z", ""},
        {ids[0], "a\x7fz", forbidden, "a\x7fz", ""},
        {ids[0], "a\u0085z", forbidden, "a\u0085z", ""},
        {ids[0], ".kick", dot, ".kick", ""},
        {ids[0], " kick. ", dot, " kick. ", ""},
        {ids[0], std::string(201, 'a'), "That name is too long", std::string(201, 'a'), ""},
        {ids[0], "con", reserved, "con", ""},
        {ids[0], "Com1", reserved, "Com1", ""},
        {ids[0], "lpt9", reserved, "lpt9", ""},
        {ids[0], "COM", "", "COM", "COM.wav"},
        {ids[0], "COM10", "", "COM10", "COM10.wav"},
        {ids[0], "con.x", "", "con.x", "con.x.wav"},
        {ids[0], std::string(200, 'a'), "", std::string(200, 'a'), std::string(200, 'a') + ".wav"},
        {ids[0], "  snare 01  ", "", "snare 01", "snare 01.wav"},
        {ids[0], "kick", "", "kick", ""},
        {ids[0], "Kick", "", "Kick", "Kick.wav"},
        {ids[1], "Loop", "", "Loop", "Loop.wav"},
        {ids[2], "other", "", "other", "other"},
        {901, "x", "The file isn't there any more", "x", ""},
        {902, "x", "The file isn't there any more", "x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenamePlan plan = plan_rename({c.id, c.name}, rows);
        EXPECT_EQ(plan.to, c.to);
        // Id 777 has no row, so `from` stays empty. Testing for it first also keeps rows[777] from
        // inserting a blank sample.
        EXPECT_EQ(plan.from, c.id == 777 ? "" : rows[c.id].name);
        if (!c.error.empty()) {
            EXPECT_EQ(plan.state, RenameState::Failed);
            EXPECT_EQ(plan.error, c.error);
        } else if (c.new_file.empty()) {
            EXPECT_EQ(plan.state, RenameState::Unchanged);
        } else {
            EXPECT_EQ(plan.state, RenameState::Pending);
            EXPECT_EQ(plan.new_path, r.root / c.new_file);
        }
    }
}

TEST(RenameSamples, SwapsShiftsAndChangesCase) {
    Renames r;
    const auto ids = r.add({"A.wav", "B.wav", "C.wav", "kick.wav", "same.wav"});
    // B.wav is occupied during planning, but its own file is leaving in this batch, so A may take
    // it. All files are parked before any gets its new name, which is what lets A and B swap.
    // "same" is already the stored name, so it's never moved and reports no error.
    const auto results =
        r.rename({{ids[0], "B"}, {ids[1], "A"}, {ids[2], "D"}, {ids[3], "Kick"}, {ids[4], "same"}});
    ASSERT_EQ(results.size(), 5u);
    for (const auto& res : results)
        EXPECT_EQ(res.error, no_error()) << res.to << ": " << res.error.value_or("");
    EXPECT_EQ(results[0].from, "A");
    EXPECT_EQ(results[0].to, "B");
    EXPECT_EQ(r.files(), (Strings{"A.wav=B.wav", "B.wav=A.wav", "D.wav=C.wav", "Kick.wav=kick.wav",
                                  "same.wav=same.wav"}));
    EXPECT_EQ(r.stored(),
              (Strings{"A A.wav", "B B.wav", "D D.wav", "Kick Kick.wav", "same same.wav"}));
    // The rows that moved keep their ids.
    EXPECT_EQ(r.rows()[ids[0]].name, "B");
}

TEST(RenameSamples, ShiftIntoANameThatIsBeingVacated) {
    Renames r;
    const auto ids = r.add({"A.wav", "B.wav"});
    // A's target is still held when A is checked, and the request that frees it comes later in the
    // list; request order must not matter.
    const auto results = r.rename({{ids[0], "B"}, {ids[1], "C"}});
    EXPECT_EQ(results[0].error, no_error());
    EXPECT_EQ(results[1].error, no_error());
    EXPECT_EQ(r.files(), (Strings{"B.wav=A.wav", "C.wav=B.wav"}));
}

TEST(RenameSamples, CollisionsKeepEveryFile) {
    Renames r;
    const auto ids = r.add({"one.wav", "two.wav", "three.wav", "four.wav"});
    r.tmp.write("Lib/Snare.wav", "unrelated");
    r.tmp.write("Lib/Clap.wav", "unrelated clap");
    // "Hat" and "hat" give the same key once lowercased, so the first request wins and two.wav
    // stays put. Snare.wav and Clap.wav belong to no request, so nothing in the batch will free
    // those names.
    const auto results = r.rename({{ids[0], "Hat"},
                                   {ids[1], "hat"},
                                   {ids[2], "Snare"},
                                   // Blocked by "four", which stays because its own
                                   // target is taken: the repeat pass catches it.
                                   {ids[3], "Clap"}});
    EXPECT_EQ(results[0].error, no_error());
    EXPECT_EQ(results[1].error, "Another file here is getting the same name");
    EXPECT_EQ(results[2].error, "There's already a file called Snare.wav");
    EXPECT_EQ(results[3].error, "There's already a file called Clap.wav");
    EXPECT_EQ(r.files(),
              (Strings{"Clap.wav=unrelated clap", "Hat.wav=one.wav", "Snare.wav=unrelated",
                       "four.wav=four.wav", "three.wav=three.wav", "two.wav=two.wav"}));
}

TEST(RenameSamples, BlockedChainFailsOnTheRepeatPass) {
    Renames r;
    const auto ids = r.add({"a.wav", "b.wav"});
    r.tmp.write("Lib/c.wav", "taken");
    // b cannot become c, so b stays and a cannot become b.
    const auto results = r.rename({{ids[0], "b"}, {ids[1], "c"}});
    // In the first pass both a.wav and b.wav count as leaving, so only b fails, on c.wav. The
    // second pass no longer counts b.wav as leaving, and a fails too.
    EXPECT_EQ(results[0].error, "There's already a file called b.wav");
    EXPECT_EQ(results[1].error, "There's already a file called c.wav");
    EXPECT_EQ(r.files(), (Strings{"a.wav=a.wav", "b.wav=b.wav", "c.wav=taken"}));
}

TEST(RenameSamples, SidecarFollowsAndLeftoverParkingFileIsKept) {
    Renames r;
    const auto ids = r.add({"Kick.wav", "Snare.wav"});
    r.tmp.write("Lib/Kick.wav.asd", "kick analysis");
    // This holds the first parking name, so Snare.wav parks under the same name with "1" added and
    // the leftover is untouched.
    r.tmp.write("Lib/Snare.wav.vesk-renaming", "leftover");
    r.tmp.write("Lib/Snare.wav.asd", "snare analysis");
    r.tmp.write("Lib/Clap.wav.asd", "someone else's");
    const auto results = r.rename({{ids[0], "Boom"}, {ids[1], "Clap"}});
    // A sidecar that can't follow its sample doesn't fail the rename.
    EXPECT_EQ(results[0].error, no_error());
    EXPECT_EQ(results[1].error, no_error());
    // Snare's sidecar cannot take the name held by another file: it stays by the old name.
    EXPECT_EQ(r.files(),
              (Strings{"Boom.wav.asd=kick analysis", "Boom.wav=Kick.wav",
                       "Clap.wav.asd=someone else's", "Clap.wav=Snare.wav",
                       "Snare.wav.asd=snare analysis", "Snare.wav.vesk-renaming=leftover"}));
}

TEST(RenameSamples, DatabaseFailureMovesEveryFileBack) {
    Renames r;
    const auto ids = r.add({"A.wav", "B.wav", "Kick.wav", "keep.wav"});
    r.tmp.write("Lib/Kick.wav.asd", "kick analysis");
    const Strings files_before = r.files();
    const Strings rows_before = r.stored();
    // Fails on the second row of the batch, after the first row changed: the first row's
    // change must go too.
    db::testing::exec(*r.db,
                      "CREATE TRIGGER no_boom BEFORE UPDATE OF name ON samples WHEN NEW.name = "
                      "'Boom' BEGIN SELECT RAISE(ABORT, 'renames are off'); END;");
    const auto results =
        r.rename({{ids[0], "B"}, {ids[1], "A"}, {ids[2], "Boom"}, {ids[3], "keep"}, {777, "x"}});
    // Only plans whose files had moved get the database message. "keep" was unchanged and 777
    // failed in planning, so each keeps its own outcome.
    const std::optional<std::string> m = "Couldn't rename it: renames are off";
    EXPECT_EQ(results[0].error, m);
    EXPECT_EQ(results[1].error, m);
    EXPECT_EQ(results[2].error, m);
    EXPECT_EQ(results[3].error, no_error());
    EXPECT_EQ(results[4].error, "No longer in the library");
    // The undo parks every moved file again before giving back old names, so the swapped A and B
    // can unwind. Kick's sidecar returns with it.
    EXPECT_EQ(r.files(), files_before);
    EXPECT_EQ(r.stored(), rows_before);
}

// A database function that puts a file where the trigger says, then fails the update:
// the old name is taken by the time the files go back.
void occupy(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // update fails.
    std::ofstream(path) << "intruder";
    sqlite3_result_error(ctx, "disk went away", -1);
}

TEST(RenameSamples, FileThatCannotGoBackKeepsItsNewNameAndSaysWhy) {
    Renames r;
    const auto ids = r.add({"Kick.wav"});
    {
        // SQLite functions belong to one connection, so this one is registered on the writer,
        // where the row update fires the trigger. The block releases the writer before the rename
        // needs it.
        auto w = r.db->writer.lock();
        ASSERT_EQ(sqlite3_create_function(w->handle(), "occupy", 1, SQLITE_UTF8, nullptr, occupy,
                                          nullptr, nullptr),
                  SQLITE_OK);
    }
    db::testing::exec(*r.db,
                      "CREATE TRIGGER intrude BEFORE UPDATE OF name ON samples BEGIN "
                      "SELECT occupy('"
                          + (r.root / "Kick.wav").string() + "'); END;");
    const auto results = r.rename({{ids[0], "Boom"}});
    // The undo parks Boom.wav, finds Kick.wav taken and moves the file back to Boom.wav. The
    // reason it couldn't return replaces the database message.
    EXPECT_EQ(results[0].error, "There's already a file called Kick.wav");
    EXPECT_EQ(r.files(), (Strings{"Boom.wav=Kick.wav", "Kick.wav=intruder"}));
}

TEST(RenameNoClobber, NeverReplacesAFile) {
    test::TempDir tmp;
    const fs::path a = tmp.write("a.wav", "a");
    const fs::path b = tmp.write("b.wav", "b");
    auto r = rename_no_clobber(a, b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "there's already a file called b.wav");
    EXPECT_EQ(read(a), "a");
    EXPECT_EQ(read(b), "b");
    // A dangling link counts as a file there too.
    fs::create_symlink(tmp / "nowhere", tmp / "link.wav");
    // The link itself is checked, not what it points to, so a link to nothing still blocks the
    // move.
    EXPECT_FALSE(rename_no_clobber(a, tmp / "link.wav"));
    EXPECT_EQ(read(a), "a");
    auto missing = rename_no_clobber(tmp / "gone.wav", tmp / "c.wav");
    ASSERT_FALSE(missing);
    // The "already a file" wording needs something at both paths. Here the source is missing, so
    // the system's own error comes through.
    EXPECT_EQ(missing.error().message, "No such file or directory");
    EXPECT_TRUE(rename_no_clobber(a, tmp / "c.wav"));
    EXPECT_EQ(read(tmp / "c.wav"), "a");
}

TEST(RenameSamples, EmptyBatch) {
    Renames r;
    // With nothing to move, no batch is recorded and the row update is skipped.
    EXPECT_TRUE(r.rename({}).empty());
}

}  // namespace
}  // namespace vesk::indexer
