// After a clean exit of the program (Quit, SIGTERM, SIGINT) the library file is whole on
// its own: a copy of library.db alone, as a backup takes it, has every table and the
// collection made just before the exit, and nothing is left beside it (no write-ahead
// log, no shared-memory file, no socket for second starts).

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include "program_process.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::test::poll_exit;
using vesk::test::read_file;
using vesk::test::start;
using vesk::test::Started;
using vesk::test::stop;

// The names of the tables in a library file and of its collections, "|"-joined.
std::string tables_and_collections(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string out;
    // Read-only mode creates nothing, so a missing file gives an empty string, which fails both
    // checks made on the result.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* sql : {"SELECT name FROM sqlite_master WHERE type = 'table' AND name IN "
                                "('samples', 'sources', 'collections', 'collection_items', "
                                "'settings', 'renders') ORDER BY name",
                                "SELECT name FROM collections ORDER BY id"}) {
            sqlite3_stmt* stmt = nullptr;
            // A failed prepare leaves no statement to finalize; the error text then ends the
            // result in place of the collection names.
            if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
                out += std::string("error: ") + sqlite3_errmsg(db);
                break;
            }
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "|";
            sqlite3_finalize(stmt);
        }
    }
    // Needed even after a failed open, and only once the statements are finalized, or SQLite
    // refuses to close.
    sqlite3_close(db);
    return out;
}

TEST(CleanExit, TheLibraryFileIsWholeOnItsOwn) {
    enum class Exit { quit, sigterm, sigint };
    // Each way out gets a fresh home, so the library starts empty and the numbers expected below
    // hold every time.
    for (const Exit how : {Exit::quit, Exit::sigterm, Exit::sigint}) {
        const char* name = how == Exit::quit ? "Quit" : how == Exit::sigterm ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        vesk::test::TempDir home;
        fs::create_directories(home / "run");
        // start() passes this folder as XDG_RUNTIME_DIR, which has to be open to its owner alone.
        fs::permissions(home / "run", fs::perms::owner_all);
        const fs::path address_file = home / "address";
        Started program =
            start(home.path(), "program", {"--serve", "--token-file", address_file.string()});
        // Waits two minutes at the most, and stops early if the program ends before it writes its
        // address.
        for (int i = 0; i < 6000 && read_file(address_file).empty() && !poll_exit(program); ++i)
            std::this_thread::sleep_for(20ms);
        const std::string address = read_file(address_file);
        ASSERT_FALSE(address.empty()) << read_file(program.err);
        const std::size_t colon = address.rfind(':'), mark = address.find("#t=");
        const int port = std::stoi(address.substr(colon + 1));
        const std::string token = address.substr(mark + 3, 64);

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(20, 0);
        const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
        auto call = [&](const std::string& body) {
            auto r = client.Post("/ipc", auth, body, "application/json");
            return r ? r->body : std::string("no answer");
        };
        // Enough changes that the log holds pages the file does not.
        for (int i = 0; i < 20; ++i)
            call(R"({"cmd": "create_collection", "args": {"name": "c)" + std::to_string(i)
                 + R"(", "color": "red"}})");
        // In a fresh library c0 to c19 take 1 to 20, so 21 also shows that the unchecked calls
        // above were carried out.
        EXPECT_EQ(
            call(R"({"cmd": "create_collection", "args": {"name": "Last", "color": "blue"}})"),
            R"({"ok":true,"value":21})");

        if (how == Exit::quit)
            EXPECT_EQ(call(R"({"cmd": "quit_app", "args": {"trashTakes": false}})"),
                      R"({"ok":true,"value":null})");
        else
            ::kill(program.pid, how == Exit::sigterm ? SIGTERM : SIGINT);
        for (int i = 0; i < 1000 && !poll_exit(program); ++i)
            std::this_thread::sleep_for(20ms);
        // After a kill stop() leaves exit_code empty, so the assertion below still fails, but no
        // process outlives the test.
        if (!program.exit_code)
            stop(program);
        ASSERT_TRUE(program.exit_code) << "still running";
        // A program that simply died of SIGTERM would give 143 here, so 0 means it handled the
        // signal and ended by itself.
        EXPECT_EQ(*program.exit_code, 0) << read_file(program.err);

        const fs::path data = home / "data" / "local.brimloft.rururazer";
        ASSERT_TRUE(fs::exists(data / "library.db"));
        for (const char* left : {"library.db-wal", "library.db-shm", "instance.sock"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(data / left))) << left;
        // In a folder of its own the copy has no log beside it, so changes that never reached
        // library.db would be missing from what is read.
        const fs::path backup = home / "backup";
        fs::create_directories(backup);
        fs::copy_file(data / "library.db", backup / "library.db");
        const std::string seen = tables_and_collections(backup / "library.db");
        // The tables come sorted by name and the collections by id, so "sources|c0|" is where the
        // two queries meet.
        EXPECT_TRUE(
            seen.starts_with("collection_items|collections|renders|samples|settings|"
                             "sources|c0|"))
            << seen;
        EXPECT_TRUE(seen.ends_with("|c19|Last|")) << seen;
    }
}

}  // namespace
