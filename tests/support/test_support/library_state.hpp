/*
 * Sends a command through the whole path: name and JSON arguments become call text, the text a
 * Call, the dispatcher runs it, and the reply callback fills a future the test waits on. SetUp has
 * to run first, as it opens the library and fills the registry the dispatcher was built with. The
 * helpers ok and fails both go through run, one returning parsed JSON, the other the raw payload.
 */
#pragma once

// The command tests' harness: an AppState over a real library file in a temporary
// folder, and a dispatcher over the program's own command table whose answers land in
// the test. Each group's fixture derives from CommandFixture.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "platform/desktop/fontconfig_fonts.hpp"
#include "platform/desktop/gio_trash.hpp"
#include "platform/desktop/xdg_folders.hpp"
#include "shell/app_state.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "shell/state_registry.hpp"
#include "shell/system_services.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::commands::testing {

// Two sources: 1 online, 2 the hidden takes source, 3 offline.
inline const char* const kLibraryRows =
    "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
    "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);"
    "INSERT INTO sources (id, path, name, added_at, online) VALUES (3, '/off', 'Off', 1, 0);"
    "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, bpm, key_pc,"
    " key_mode, added_at, play_count, duration, favorite, category) VALUES"
    " (1, 1, '/lib/A/kick 10.wav', 'A', 'kick 10', 'wav', 1, 1, 120, 9, 1, 100, 3, 1.0, 0, 'kick'),"
    " (2, 1, '/lib/A/kick 2.wav', 'A', 'kick 2', 'wav', 1, 1, 90, 0, 0, 300, 0, 2.0, 1, 'kick'),"
    " (3, 1, '/lib/B/Kick 1.wav', 'B', 'Kick 1', 'wav', 1, 1, NULL, 4, 2, 200, 1, NULL, 0, NULL),"
    " (4, 1, '/lib/snare.wav', '', 'snare', 'wav', 1, 1, 140, NULL, NULL, 200, 5, 0.5, 0, 'snare'),"
    " (5, 1, '/lib/A/clap 3.wav', 'A', 'clap 3', 'wav', 1, 1, 100, 8, 1, 50, 2, 3.0, 0, 'clap'),"
    " (6, 3, '/off/hat.wav', '', 'hat', 'wav', 1, 1, NULL, 7, 0, 400, 1, 1.5, 0, NULL),"
    " (7, 2, '/t/kick take.wav', '', 'kick take', 'wav', 1, 1, 100, 0, 0, 500, 9, 1.0, 1, NULL);"
    "INSERT INTO samples_fts (rowid, text) SELECT id, name || ' ' || dir FROM samples;";

// The paths are only joined onto `dir` here; what a command writes under them goes when the
// TempDir does.
inline std::shared_ptr<shell::AppState> library_state(std::shared_ptr<db::Db> db,
                                                      const test::TempDir& dir) {
    return std::make_shared<shell::AppState>(std::move(db), audio::AudioEngineHandle{},
                                             midi_clock::ClockFollowerHandle{}, dir / "drag.png",
                                             dir / "Music", dir / "Renders", dir / "Takes", 2);
}

struct Answer {
    bool ok = false;
    std::string payload;
    // Throws when the payload is not JSON, so look at `ok` first where a failure sentence may come
    // back.
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

class CommandFixture : public ::testing::Test {
  protected:
    // The rows the library starts with.
    virtual const char* library_rows() const { return kLibraryRows; }

    void SetUp() override {
        db_ = db::testing::open_test_library(dir_);
        // Stops before the null pointer is dereferenced below; open_test_library has already
        // reported why the library did not open.
        ASSERT_TRUE(db_);
        // Called from SetUp rather than a constructor, so a derived fixture's library_rows() is
        // the one used.
        db::testing::exec(*db_, library_rows());
        state_ = library_state(db_, dir_);
        states_->manage(state_);
        // The desktop layer's folders and fonts, as the program has them.
        states_->manage(std::make_shared<shell::SystemServices>(
            shell::SystemServices{{},
                                  std::make_shared<platform::desktop::XdgFolders>(),
                                  std::make_shared<platform::desktop::FontconfigFonts>(),
                                  std::make_shared<platform::desktop::GioTrash>()}));
    }

    Answer run(const std::string& command, const std::string& args) {
        return run_on(dispatcher_, command, args);
    }

    // The call through `dispatcher`, read from its text as the host reads the page's;
    // the wait only bounds a test that fails.
    Answer run_on(shell::Dispatcher& dispatcher, const std::string& command,
                  const std::string& args) {
        using namespace std::chrono_literals;
        // Shared with the reply callback: get() can return on this thread while set_value is still
        // finishing on another, and the callback's reference keeps the promise alive until then.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answer = promise->get_future();
        // The command is dumped to get JSON quotes and escapes, while `args` is pasted in as it
        // stands and must be JSON text itself: command x with {} gives {"cmd": "x", "args": {}}.
        shell::Call call = shell::read_call_message(R"({"cmd": )" + nlohmann::json(command).dump()
                                                    + R"(, "args": )" + args + "}");
        EXPECT_EQ(call.command, command) << "not a call: " << args.substr(0, 200);
        call.reply = shell::Reply(
            [promise](bool ok, std::string payload) {
                promise->set_value(Answer{ok, std::move(payload)});
            },
            command);
        dispatcher.dispatch(std::move(call));
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << command;
        return answer.get();
    }

    // The answer of a call that must succeed, parsed.
    nlohmann::json ok(const std::string& command, const std::string& args) {
        const Answer a = run(command, args);
        EXPECT_TRUE(a.ok) << command << " " << args << ": " << a.payload;
        // A failed call gives a null value instead of parsing its payload, so the test goes on
        // with the failure recorded.
        return a.ok ? a.value() : nlohmann::json();
    }

    // The sentence of a call that must be rejected.
    std::string fails(const std::string& command, const std::string& args) {
        const Answer a = run(command, args);
        EXPECT_FALSE(a.ok) << command << " " << args << ": " << a.payload;
        return a.payload;
    }

    // Declaration order matters: the dispatcher is built from states_ and runtime_, so it comes
    // after them and is destroyed before them, and the folder outlives the fixture's own hold on
    // the database inside it.
    test::TempDir dir_;
    std::shared_ptr<db::Db> db_;
    std::shared_ptr<shell::AppState> state_;
    std::shared_ptr<shell::StateRegistry> states_ = std::make_shared<shell::StateRegistry>();
    shell::CommandRuntime runtime_{shell::RuntimeSizes{8, 8}};
    shell::Dispatcher dispatcher_{command_table(), states_, runtime_.runtime()};
};

// Keeps order and duplicates, so tests can compare sorting too. A null value yields an empty list;
// a row without "id" throws.
inline std::vector<std::int64_t> row_ids(const nlohmann::json& rows) {
    std::vector<std::int64_t> ids;
    for (const auto& row : rows)
        ids.push_back(row.at("id").get<std::int64_t>());
    return ids;
}

}  // namespace vesk::commands::testing
