// A stop while a long call changes the library (a new key for a selection of two
// million samples, which runs for a minute or more): the call is cut and answered, the
// program ends in moments instead of after the call, and the library file is whole on
// its own, with nothing left beside it. Every way to stop: a stop signal, Quit and the
// window's close.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sqlite3.h>

#include "program_page.hpp"
#include "program_process.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vesk::test::Page;
using vesk::test::poll_exit;
using vesk::test::read_file;

// Whether a write transaction holds the library now, seen from a connection of our
// own that waits for nothing and is closed again at once.
bool library_written(const fs::path& file) {
    sqlite3* db = nullptr;
    bool busy = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        busy = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_BUSY;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return busy;
}

// The samples whose analysis is stored, read from a connection of our own.
int analysed(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT count(*) FROM samples WHERE status = 1", -1, &stmt,
                              nullptr)
               == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

// "ok" and the number of collections named `name`, from the file alone (opened as
// immutable: nothing is read or made beside it).
std::string check_and_count(const fs::path& file, const std::string& name) {
    sqlite3* db = nullptr;
    std::string out;
    const std::string uri = "file:" + file.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
        == SQLITE_OK) {
        for (const std::string& sql :
             {std::string("PRAGMA integrity_check"),
              "SELECT count(*) FROM collections WHERE name = '" + name + "'"}) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK
                && sqlite3_step(stmt) == SQLITE_ROW)
                out +=
                    std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "|";
            else
                out += std::string("error: ") + sqlite3_errmsg(db) + "|";
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_close(db);
    return out;
}

// The program started on a library of one sample, `name`, whose analysis is stored,
// with a collection named "Before".
struct Library {
    vesk::test::Started program;
    Page page;
    fs::path data;
    json found;  // the sample's id, in a list
};

void start_library(const fs::path& home, const std::string& name, Library& out) {
    const fs::path lib = home / "Music" / "lib";
    fs::create_directories(lib);
    vesk::test::write_wav(lib / name, vesk::test::tone(220, 0.5, 0.5, 44100, 1));
    ASSERT_NO_FATAL_FAILURE(vesk::test::start_serving(home, out.program, out.page));
    const Page& page = out.page;

    ASSERT_EQ(page.call("create_collection", {{"name", "Before"}, {"color", "red"}})["ok"], true);
    json& found = out.found;
    ASSERT_NO_FATAL_FAILURE(vesk::test::add_source_and_wait(page, lib, found));
    ASSERT_TRUE(found.is_array() && found.size() == 1) << found.dump();
    // The analysis writes too: a long call's write is told from them only once they are
    // done.
    out.data = home / "data" / "local.brimloft.rururazer";
    for (int i = 0; i < 600 && analysed(out.data / "library.db") != 1; ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(analysed(out.data / "library.db"), 1);
}

// Ends the program within 15 s of `stopped` and checks that it ended well: exit 0, the
// library file whole on its own with the collection made at the start, nothing beside it.
void expect_ended_with_the_library_whole(Library& library,
                                         std::chrono::steady_clock::time_point stopped) {
    vesk::test::Started& program = library.program;
    // A bound for a loaded machine; without the cut the call holds the exit for a
    // minute or more.
    while (!poll_exit(program) && std::chrono::steady_clock::now() < stopped + 15s)
        std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::steady_clock::now() - stopped;
    const bool ended = program.exit_code.has_value();
    vesk::test::stop(program);
    ASSERT_TRUE(ended) << "still running 15 s after the stop";
    EXPECT_EQ(*program.exit_code, 0) << read_file(program.err);
    std::printf("exit %lld ms after the stop\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    for (const char* left : {"library.db-wal", "library.db-shm", "instance.sock"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(library.data / left))) << left;
    EXPECT_EQ(check_and_count(library.data / "library.db", "Before"), "ok|1|");
}

TEST(BusyExit, AStopEndsALongCallAndTheProgramWithTheLibraryWhole) {
    enum class Stop { sigterm, sighup, quit, close };

    for (const Stop how : {Stop::sigterm, Stop::sighup, Stop::quit, Stop::close}) {
        SCOPED_TRACE(how == Stop::sigterm  ? "SIGTERM"
                     : how == Stop::sighup ? "SIGHUP"
                     : how == Stop::quit   ? "quit_app"
                                           : "the window's close");
        vesk::test::TempDir home;
        Library library;
        ASSERT_NO_FATAL_FAILURE(start_library(home.path(), "Loop.wav", library));
        const vesk::test::Started& program = library.program;
        const Page& page = library.page;
        const fs::path& data = library.data;
        const json& found = library.found;
        // The sample first (its row and its full-text row rewritten), then ids of no
        // sample, each looked up in the same write: seconds in all. A list takes each id
        // once, so the ids are all different.
        std::string ids = found[0].dump();
        for (int i = 1; i < 1'900'000; ++i)
            ids += "," + std::to_string(1'000'000 + i);
        const std::string long_call =
            R"({"cmd": "set_sample_values", "args": {"key": {"to": "noKey"}, "ids": [)" + ids
            + "]}}";
        auto answer = std::async(std::launch::async, [&] { return page.call(long_call, 300); });
        while (!library_written(data / "library.db")
               && answer.wait_for(10ms) == std::future_status::timeout) {
        }
        ASSERT_EQ(answer.wait_for(0s), std::future_status::timeout) << answer.get().dump();

        const auto stopped = std::chrono::steady_clock::now();
        switch (how) {
            case Stop::sigterm:
                ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
                break;
            case Stop::sighup:
                ASSERT_EQ(::kill(program.pid, SIGHUP), 0);
                break;
            case Stop::quit:
                EXPECT_EQ(page.call("quit_app", {{"trashTakes", false}})["ok"], true);
                break;
            case Stop::close:
                EXPECT_EQ(page.call("plugin:window|close", json::object())["ok"], true);
                break;
        }
        ASSERT_NO_FATAL_FAILURE(expect_ended_with_the_library_whole(library, stopped));

        // The cut call is answered with a sentence.
        const json cut = answer.get();
        EXPECT_EQ(cut["ok"], false) << cut.dump();
        EXPECT_TRUE(cut["error"].is_string()) << cut.dump();
    }
}

// A stop while searches run, the longest the search allows and one far longer: the
// long one is refused at once, so no full-text step outlasts the close, and the
// library is closed whole with nothing left beside it.
TEST(BusyExit, AStopDuringSearchesLeavesTheLibraryWhole) {
    vesk::test::TempDir home;
    Library library;
    ASSERT_NO_FATAL_FAILURE(start_library(home.path(), "Kick 1.wav", library));
    const Page& page = library.page;
    const auto search = [&](std::size_t pieces) {
        std::string text;
        for (std::size_t i = 0; i < pieces; i += 2)
            text += "k1";
        return json{{"cmd", "query_samples"},
                    {"args", {{"request", {{"filters", {{"text", text}}}}}}}}
            .dump();
    };
    // One word of a million pieces: each a prefix term of its own, minutes of one
    // full-text step if it were searched.
    const std::string long_search = search(1'000'000);
    const std::string longest_allowed = search(512);
    std::atomic<bool> stopping{false};
    std::atomic<int> answered{0};
    auto searching = std::async(std::launch::async, [&] {
        while (!stopping.load()) {
            if (page.call(longest_allowed, 30)["ok"] == true)
                ++answered;
        }
    });
    auto long_answer = std::async(std::launch::async, [&] { return page.call(long_search, 300); });
    // Refused without a search: in moments, beside the searches (a searched one would take
    // minutes). Sending and reading the text take a while on a busy machine.
    EXPECT_EQ(long_answer.wait_for(60s), std::future_status::ready);
    for (int i = 0; i < 500 && answered.load() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(answered.load(), 0);

    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(library.program.pid, SIGTERM), 0);
    stopping = true;
    ASSERT_NO_FATAL_FAILURE(expect_ended_with_the_library_whole(library, stopped));
    searching.get();
    const json refused = long_answer.get();
    EXPECT_EQ(refused, (json{{"ok", false},
                             {"error", "The search is too long: use at most 512 characters."}}))
        << refused.dump();
}

}  // namespace