#include "indexer/rename_recovery.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include "db/collections.hpp"
#include "db/rename_journal.hpp"
#include "db/sample_edits.hpp"
#include "db/sample_rows.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/rename_samples.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

extern char** environ;

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildEnv = "VESK_RENAME_CHILD_LIBRARY";

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string name_of(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "s%04d", i);
    return text;
}

SamplesById all_rows(db::Db& db) {
    SamplesById out;
    auto sources = db::testing::count(db, "SELECT min(id) FROM sources");
    auto samples = db::samples_of_source(db, sources);
    EXPECT_TRUE(samples);
    if (samples)
        for (auto& s : *samples)
            out[s.id] = s;
    return out;
}

// Every file renamed one step along the chain s0000 -> s0001 -> ... so each new name
// is held by a file that leaves it in the same batch.
std::vector<records::RenameRequest> shift_all(const SamplesById& rows) {
    std::vector<records::RenameRequest> out;
    for (const auto& [id, s] : rows)
        out.push_back({id, name_of(std::stoi(s.name.substr(1)) + 1)});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

// The child's part: renames the whole library at the path in the environment. Runs
// only when the kill test starts this binary for it.
TEST(RenameBatchChild, RenamesTheLibraryOfItsParent) {
    const char* library = std::getenv(kChildEnv);
    if (!library)
        GTEST_SKIP() << "run by RenameBatchKill";
    auto db = db::open_library_db(library);
    ASSERT_TRUE(db);
    const SamplesById rows = all_rows(**db);
    (void)rename_samples_worker(**db, rows, shift_all(rows));
    std::_Exit(0);
}

struct Library {
    test::TempDir tmp;
    fs::path root = tmp / "Lib";
    std::shared_ptr<db::Db> db = db::testing::open_test_library(tmp);
    std::map<std::int64_t, std::string> content;  // id -> the bytes of its file
    std::int64_t collection = 0;

    explicit Library(int files) {
        const auto source_id = *db::add_source_row(*db, root.string());
        std::vector<db::ScannedFile> scanned;
        for (int i = 0; i < files; ++i) {
            const fs::path p = tmp.write("Lib/" + name_of(i) + ".wav", "bytes of " + name_of(i));
            scanned.push_back({.created = 1,
                               .existing_id = {},
                               .path = p.string(),
                               .dir = "",
                               .name = p.stem().string(),
                               .ext = "wav",
                               .size = 1,
                               .mtime = 1});
            if (i % 3 == 0)
                tmp.write("Lib/" + name_of(i) + ".wav.asd", "sidecar of " + name_of(i));
        }
        EXPECT_TRUE(db::upsert_scanned_samples(*db, source_id, "Lib", scanned));
        std::vector<std::int64_t> ids;
        for (const auto& f : scanned) {
            const std::int64_t id = **db::sample_id_for_path(*db, f.path);
            ids.push_back(id);
            content[id] = read(f.path);
        }
        EXPECT_TRUE(db::write_favorite(*db, ids, true));
        collection = *db::insert_collection(*db, "Kept", "#ff0000");
        EXPECT_TRUE(db::insert_collection_items(*db, collection, ids));
        for (std::size_t i = 0; i < ids.size(); i += 7)
            EXPECT_TRUE(db::write_user_tags(*db, ids[i], {"mine"}));
    }

    // Every sample keeps its row, its file (found at the row's path, with its own
    // bytes), its favourite, its collection and its tags; nothing is left parked, and
    // every sidecar sits beside its file.
    void expect_whole() {
        const SamplesById rows = all_rows(*db);
        ASSERT_EQ(rows.size(), content.size());
        for (const auto& [id, bytes] : content) {
            const auto row = rows.find(id);
            ASSERT_NE(row, rows.end()) << id;
            const records::Sample& s = row->second;
            EXPECT_EQ(read(s.path), bytes) << s.path;
            EXPECT_EQ(fs::path(s.path).stem().string(), s.name);
            EXPECT_TRUE(s.favorite) << s.path;
            const std::string of = bytes.substr(std::string("bytes of ").size());
            if (std::stoi(of.substr(1)) % 3 == 0) {
                EXPECT_EQ(read(s.path + ".asd"), "sidecar of " + of) << s.path;
            }
        }
        EXPECT_EQ(db::testing::count(*db,
                                     "SELECT count(*) FROM collection_items WHERE "
                                     "collection_id = "
                                         + std::to_string(collection)),
                  static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(
            db::testing::count(*db, "SELECT count(*) FROM samples WHERE user_tags = ',mine,'"),
            static_cast<std::int64_t>((content.size() + 6) / 7));
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(root)) {
            EXPECT_EQ(e.path().string().find(".vesk-renaming"), std::string::npos) << e.path();
            files += e.path().extension() == ".wav";
        }
        EXPECT_EQ(files, content.size());
        EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM rename_journal"), 0);
    }
};

// Starts this test binary as the child that renames `library`, and kills it with
// SIGKILL after `moves` files have arrived under a new name (parking or final).
void rename_in_child_and_kill(const fs::path& library, const fs::path& folder, int moves) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);

    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RenameBatchChild.*";
    std::string env_entry = std::string(kChildEnv) + "=" + library.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(env_entry.data());
    env.push_back(nullptr);
    std::string exe_arg = exe;
    char* argv[] = {exe_arg.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);

    int seen = 0;
    bool exited = false;
    alignas(inotify_event) char buffer[65536];
    while (seen < moves && !exited) {
        pollfd p{watch, POLLIN, 0};
        (void)poll(&p, 1, 50);
        for (;;) {
            const ssize_t got = ::read(watch, buffer, sizeof buffer);
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = ev->len ? ev->name : "";
                if (!name.ends_with(".asd"))
                    ++seen;
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        int status = 0;
        exited = waitpid(child, &status, WNOHANG) == child;
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    ::close(watch);
}

// A batch of 3,000 files killed at several points: while files go to their parking
// names, while they go on to their new names, after the last move, and never. After
// the next start's recovery every sample is whole.
TEST(RenameBatchKill, EveryFileEndsUnderOneOfItsNamesWithItsRow) {
    constexpr int kFiles = 3000;
    for (const int moves : {1, kFiles / 2, kFiles + kFiles / 2, 2 * kFiles, 3 * kFiles}) {
        SCOPED_TRACE("killed after " + std::to_string(moves) + " moves");
        Library lib(kFiles);
        const fs::path library = lib.tmp / "library.db";
        rename_in_child_and_kill(library, lib.root, moves);
        auto recovered = recover_rename_batches(*lib.db);
        ASSERT_TRUE(recovered) << recovered.error().message;
        lib.expect_whole();
        if (moves == 3 * kFiles) {  // the batch finished: every file has its new name
            EXPECT_EQ(recovered->entries, 0u);
            EXPECT_EQ(
                db::testing::count(*lib.db, "SELECT count(*) FROM samples WHERE name = 's0000'"),
                0);
        }
    }
}

// The two passes bring back names that were swapped half-way: A went to B's name while
// B still waits under its parking name.
TEST(RenameRecovery, UndoesASwapCutShortAndMovesSidecars) {
    Library lib(2);
    const SamplesById rows = all_rows(*lib.db);
    std::vector<db::RenameJournalEntry> journal;
    std::vector<std::string> old_paths;
    for (const auto& [id, s] : rows) {
        struct stat st {};
        ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
        struct stat side {};
        db::RenameJournalEntry e{
            0,
            id,
            s.path,
            s.path + ".vesk-renaming",
            "",
            {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            std::nullopt};
        if (::stat((s.path + ".asd").c_str(), &side) == 0)
            e.sidecar = db::FileIdentity{static_cast<std::uint64_t>(side.st_dev),
                                         static_cast<std::uint64_t>(side.st_ino)};
        journal.push_back(e);
        old_paths.push_back(s.path);
    }
    ASSERT_EQ(journal.size(), 2u);
    journal[0].new_path = old_paths[1];
    journal[1].new_path = old_paths[0];
    ASSERT_TRUE(db::record_rename_batch(*lib.db, journal));
    // Both parked (s0000 with its sidecar), then s0000 on to s0001's name.
    fs::rename(old_paths[0], journal[0].parking_path);
    fs::rename(old_paths[0] + ".asd", journal[0].parking_path + ".asd");
    fs::rename(old_paths[1], journal[1].parking_path);
    fs::rename(journal[0].parking_path, old_paths[1]);
    fs::rename(journal[0].parking_path + ".asd", old_paths[1] + ".asd");

    auto recovered = recover_rename_batches(*lib.db);
    ASSERT_TRUE(recovered) << recovered.error().message;
    EXPECT_EQ(recovered->entries, 2u);
    EXPECT_EQ(recovered->restored, 2u);
    EXPECT_EQ(recovered->stranded, 0u);
    lib.expect_whole();

    // A second run finds nothing to do.
    recovered = recover_rename_batches(*lib.db);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->entries, 0u);
}

// A file whose old name was taken meanwhile stays under its new name, and its row
// follows it.
TEST(RenameRecovery, KeepsTheNewNameWhenTheOldOneIsTaken) {
    Library lib(1);
    const records::Sample s = all_rows(*lib.db).begin()->second;
    struct stat st {};
    ASSERT_EQ(::stat(s.path.c_str(), &st), 0);
    const std::string new_path = (lib.root / "fresh.wav").string();
    std::vector<db::RenameJournalEntry> journal{
        {0,
         s.id,
         s.path,
         s.path + ".vesk-renaming",
         new_path,
         {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
         std::nullopt}};
    ASSERT_TRUE(db::record_rename_batch(*lib.db, journal));
    fs::rename(s.path, new_path);
    fs::rename(s.path + ".asd", new_path + ".asd");
    lib.tmp.write("Lib/s0000.wav", "someone else's");

    auto recovered = recover_rename_batches(*lib.db);
    ASSERT_TRUE(recovered) << recovered.error().message;
    EXPECT_EQ(recovered->kept_new, 1u);
    const records::Sample after = all_rows(*lib.db).begin()->second;
    EXPECT_EQ(after.path, new_path);
    EXPECT_EQ(after.name, "fresh");
    EXPECT_EQ(read(new_path), lib.content[s.id]);
    EXPECT_TRUE(after.favorite);
}

}  // namespace
}  // namespace vesk::indexer
