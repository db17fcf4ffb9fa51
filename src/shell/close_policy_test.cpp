/*
 * Runs the close policy against a real test library and a host that records what is emitted. The
 * fixture opens the database and builds the state but leaves the registry empty, so a test must
 * call manage before a close can be held. Recorded events pile up, so tests clear them before
 * checking what a single close sent.
 */
#include "shell/close_policy.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "shell/app_state.hpp"
#include "shell/desktop.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::shell {
namespace {

// Stands in for the window host: it stores each event and lets a test switch the page off through
// alive.
class RecordingHost : public Host {
  public:
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(std::string_view name, std::string payload) override {
        sent.emplace_back(name, payload);
    }
    void request_exit(int) override {}
    bool page_alive() const override { return alive; }
    bool alive = true;
    // Runs the work at once on the calling thread, so its effects are visible when the call
    // returns.
    void run_on_main(std::function<void()> f) override { f(); }
    // Must return a reference and has none to give, so a test that gets here ends the program.
    Desktop& desktop() override { std::abort(); }
};

class ClosePolicy : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = db::testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        // Source 2 holds the takes and source 1 the library. Sample 9 belongs to source 1 and must
        // not be counted.
        db::testing::exec(
            *db_,
            "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);"
            "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
            " VALUES (9, 1, '/lib/a.wav', '', 'a', 'wav', 1, 1, 1);");
        // The 2 is the id of the hidden source inserted above, whose samples count as takes.
        state_ = new_app_state(db_, {}, {}, dir_ / "i.png", dir_ / "Music", dir_ / "r",
                               {dir_ / "Takes", 2});
    }

    // The number runs on between calls, so adding 3 and then 1 gives takes 1 to 4 with distinct
    // paths.
    void add_takes(int count) {
        for (int i = 0; i < count; ++i) {
            const std::string n = std::to_string(next_++);
            db::testing::exec(*db_,
                              "INSERT INTO samples (source_id, path, dir, name, ext, size, mtime,"
                              " added_at) VALUES (2, '/t/take "
                                  + n + ".wav', '', 'take " + n + "', 'wav', 1, 1, 1);");
        }
    }

    bool close() { return handle_close_request(states_, link_); }

    test::TempDir dir_;
    std::shared_ptr<db::Db> db_;
    std::shared_ptr<AppState> state_;
    StateRegistry states_;
    RecordingHost host_;
    // Declared after host_ because it is built from it, and members are initialised in order of
    // declaration.
    HostLink link_{host_};
    int next_ = 1;
};

TEST_F(ClosePolicy, AsksOnlyWithRetentionQuitAndUnsavedTakes) {
    // No state yet: the window closes.
    EXPECT_FALSE(close());
    states_.manage(state_);
    add_takes(3);

    struct Case {
        const char* retention;  // nullptr: no setting
        bool keeps_open;
    };
    // "quit" stands last because the checks after the loop rely on that setting still being
    // stored.
    const Case cases[] = {{nullptr, false}, {"keep", false},  {"week", false},
                          {"Quit", false},  {"quit ", false}, {"quit", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retention ? c.retention : "(none)");
        host_.sent.clear();
        ASSERT_TRUE(
            db::set_setting(*db_, "takes_retention",
                            c.retention ? std::optional<std::string>(c.retention) : std::nullopt));
        EXPECT_EQ(close(), c.keeps_open);
        if (c.keeps_open) {
            // Only the takes count, not the library's own sample.
            ASSERT_EQ(host_.sent.size(), 1u);
            EXPECT_EQ(host_.sent[0], (std::pair<std::string, std::string>{"quit-requested", "3"}));
        } else {
            EXPECT_TRUE(host_.sent.empty());
        }
    }

    // Asked again at the next close, with the count of that moment.
    add_takes(1);
    host_.sent.clear();
    EXPECT_TRUE(close());
    ASSERT_EQ(host_.sent.size(), 1u);
    EXPECT_EQ(host_.sent[0].second, "4");

    // Once quitting, never again, though the takes remain.
    state_->quitting = true;
    host_.sent.clear();
    EXPECT_FALSE(close());
    EXPECT_TRUE(host_.sent.empty());
}

TEST_F(ClosePolicy, NoTakesOrUnreadableRowsLetTheWindowClose) {
    states_.manage(state_);
    ASSERT_TRUE(db::set_setting(*db_, "takes_retention", std::string("quit")));
    // The library's own sample exists already, but it is no take.
    EXPECT_FALSE(close());
    add_takes(2);
    // Shows that the window is held while the rows can be read, so the refusal below comes from
    // the renamed table alone.
    EXPECT_TRUE(close());
    // A library whose samples cannot be read never holds the window.
    db::testing::exec(*db_, "ALTER TABLE samples RENAME TO gone;");
    host_.sent.clear();
    EXPECT_FALSE(close());
    EXPECT_TRUE(host_.sent.empty());
}

TEST_F(ClosePolicy, AWindowWhosePageIsGoneCloses) {
    states_.manage(state_);
    ASSERT_TRUE(db::set_setting(*db_, "takes_retention", std::string("quit")));
    add_takes(1);
    EXPECT_TRUE(close());
    host_.alive = false;
    host_.sent.clear();
    EXPECT_FALSE(close());
    EXPECT_TRUE(host_.sent.empty());
    // The page is back, so only the detached link can let the next close through.
    host_.alive = true;
    link_.detach();
    EXPECT_FALSE(close());
}

}  // namespace
}  // namespace vesk::shell
