#include "shell/startup.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/library_db.hpp"
#include "db/sample_edits.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "midi_clock/clock_follower.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "platform/desktop/gio_trash.hpp"
#include "platform/desktop/xdg_folders.hpp"
#include "platform/midi_ports/rtmidi_ports.hpp"
#include "platform/pulse/pulse_capture_device.hpp"
#include "platform/pulse/pulse_output_device.hpp"
#include "records/midi_settings.hpp"
#include "shell/config.hpp"
#include "shell/desktop.hpp"
#include "shell/exit_steps.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "local.brimloft.rururazer";

// The system's devices and services, as the program builds them.
StartupDevices system_devices() {
    auto ports = std::make_shared<platform::midi_ports::RtMidiPorts>();
    return StartupDevices{platform::pulse::make_pulse_output_device(), ports, ports,
                          platform::pulse::make_pulse_capture_device()};
}

SystemServices system_services() {
    return SystemServices{platform::desktop::dir_watcher_maker(),
                          std::make_shared<platform::desktop::XdgFolders>(), nullptr,
                          std::make_shared<platform::desktop::GioTrash>()};
}

// The engines' threads may emit while the test runs.
class QuietHost : public Host {
  public:
    void emit(std::string_view, std::string) override { std::lock_guard lock(mutex_); }
    void request_exit(int) override {}
    void run_on_main(std::function<void()> f) override { f(); }
    Desktop& desktop() override { std::abort(); }

  private:
    std::mutex mutex_;
};

// The system's own devices: no sound server or sequencer runs here, and the start
// must neither wait for one nor fail without one.
TEST(Startup, TwoStartsKeepTheTakesSourceAndFolders) {
    test::ScopedHome home;
    QuietHost host;
    const fs::path roaming = home.data_home() / kIdentifier;
    const fs::path local = home.cache_home() / kIdentifier;

    auto link = std::make_shared<HostLink>(host);
    auto first = setup_app(link, kIdentifier, system_devices(), system_services());
    ASSERT_TRUE(first) << first.error().message;
    const AppState& s = **first;
    EXPECT_TRUE(fs::is_regular_file(roaming / "library.db"));
    EXPECT_TRUE(fs::is_directory(roaming / "Takes" / ".incoming"));
    EXPECT_TRUE(fs::is_directory(local));
    EXPECT_EQ(s.takes_dir, roaming / "Takes");
    EXPECT_EQ(s.renders_dir, local / "renders");
    EXPECT_EQ(s.drag_icon_path, local / "drag-icon.png");
    EXPECT_TRUE(fs::is_regular_file(local / "drag-icon.png"));
    EXPECT_EQ(s.music_dir, home.music());
    EXPECT_FALSE(s.quitting.load());
    EXPECT_EQ(s.ui_scale.value, 1.0);
    EXPECT_EQ(s.map_serial.load(), 0u);

    // An empty saved-sounds setting falls back to the Music folder.
    EXPECT_EQ(resolve_saved_sounds_dir(s), home.music() / "Brimloft Rururazer");
    ASSERT_TRUE(db::set_setting(*s.db, "saved_sounds_dir", std::string()));
    EXPECT_EQ(resolve_saved_sounds_dir(s), home.music() / "Brimloft Rururazer");
    ASSERT_TRUE(db::set_setting(*s.db, "saved_sounds_dir", std::string("/x/Saved")));
    EXPECT_EQ(resolve_saved_sounds_dir(s), fs::path("/x/Saved"));

    // Stored choices of devices that are not there: the next start still comes up.
    ASSERT_TRUE(db::set_setting(*s.db, "output_device", std::string("No Such Device")));
    ASSERT_TRUE(db::set_setting(*s.db, "midi_clock",
                                records::serialize_midi_clock({true, "No Such Port"})));
    ASSERT_TRUE(db::set_setting(*s.db, "midi_output",
                                records::serialize_midi_output({true, "No Such Port", 1})));

    // A stored shortcut that can't be registered is one diagnostic line.
    ASSERT_TRUE(db::set_setting(*s.db, "record_shortcut", std::string("CommandOrControl+Shift+R")));

    const std::int64_t id = s.takes_source_id;
    // As the program ends: the clock follower stops, so that no thread of this start
    // reads the environment once the test's home gives it back.
    midi_clock::stop_clock_follower(s.clock_follower, std::chrono::seconds(30));
    first->reset();

    // The second start rewrites the drag icon; the old file is gone.
    {
        std::FILE* f = std::fopen((local / "drag-icon.png").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ::testing::internal::CaptureStderr();
    auto second = setup_app(link, kIdentifier, system_devices(), system_services());
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ((*second)->takes_source_id, id);
    EXPECT_GT(fs::file_size(local / "drag-icon.png"), 100u);
    EXPECT_NE(diagnostics.find("vesk: Shortcuts from anywhere aren't available\n"),
              std::string::npos)
        << diagnostics;
    midi_clock::stop_clock_follower((*second)->clock_follower, std::chrono::seconds(30));
    link->detach();
}

// A drag icon that can't be written is a diagnostic line; the start goes on and the
// path is kept.
TEST(Startup, UnwritableDragIconIsOnlyADiagnostic) {
    test::ScopedHome home;
    QuietHost host;
    const fs::path local = home.cache_home() / kIdentifier;
    fs::create_directories(local / "drag-icon.png" / "in the way");
    auto link = std::make_shared<HostLink>(host);
    ::testing::internal::CaptureStderr();
    auto state = setup_app(link, kIdentifier, system_devices(), system_services());
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)->drag_icon_path, local / "drag-icon.png");
    EXPECT_NE(diagnostics.find("vesk: could not write drag icon: Is a directory\n"),
              std::string::npos)
        << diagnostics;
    link->detach();
}

// The start cuts the render cache back to a week and forgets the deleted files; the
// exit steps wait for that thread.
TEST(Startup, PrunesTheRenderCache) {
    test::ScopedHome home;
    QuietHost host;
    const fs::path renders = home.cache_home() / kIdentifier / "renders";
    fs::create_directories(renders);
    for (const char* name : {"old.wav", "new.wav"})
        std::fclose(std::fopen((renders / name).c_str(), "w"));
    const struct timespec old = {::time(nullptr) - 8 * 86'400, 0};
    const struct timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, (renders / "old.wav").c_str(), times, 0), 0);
    auto link = std::make_shared<HostLink>(host);
    auto state = setup_app(link, kIdentifier, system_devices(), system_services());
    ASSERT_TRUE(state) << state.error().message;
    ASSERT_TRUE((*state)->render_pruning);
    auto registry = std::make_shared<StateRegistry>();
    registry->manage(*state);
    run_exit_steps(*registry);
    EXPECT_FALSE(fs::exists(renders / "old.wav"));
    EXPECT_TRUE(fs::exists(renders / "new.wav"));
    link->detach();
}

// A render killed while it wrote its file left the temporary file in the cache, in the
// saved renders or in the variations; the next start removes those and nothing else.
TEST(Startup, RemovesWhatKilledRendersLeft) {
    test::ScopedHome home;
    QuietHost host;
    const fs::path cache = home.cache_home() / kIdentifier / "renders";
    const fs::path saved = home.music() / "Brimloft Rururazer";
    const std::vector<fs::path> left = {cache / "Kick (fast).wav.part",
                                        saved / "Renders" / "Loop (+3 st).wav.part",
                                        saved / "Variations" / "Loop.wav.2.part"};
    for (const fs::path& p : left) {
        fs::create_directories(p.parent_path());
        std::fclose(std::fopen(p.c_str(), "w"));
    }
    std::fclose(std::fopen((saved / "Renders" / "Loop.wav").c_str(), "w"));
    auto link = std::make_shared<HostLink>(host);
    auto state = setup_app(link, kIdentifier, system_devices(), system_services());
    ASSERT_TRUE(state) << state.error().message;
    auto registry = std::make_shared<StateRegistry>();
    registry->manage(*state);
    run_exit_steps(*registry);
    for (const fs::path& p : left)
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(saved / "Renders" / "Loop.wav"));
    link->detach();
}

// No scan waiting or under way and no analysis in flight. The indexer has no stop: a
// test that starts one waits for this before it returns, so that no worker still reads
// the test's folders, or the process's tables as they are destroyed at its exit.
bool indexer_idle(indexer::IndexerShared& shared) {
    if (shared.pending_scans->load() != 0 || shared.scanning.load() != 0)
        return false;
    std::lock_guard lock(shared.in_flight_mu);
    return shared.in_flight.empty();
}

// What the last run left: rows of three takes, one of whose files went while the
// program was stopped, and a take file that appeared without a row. The start drops the
// row without a file, takes in the new file, and with retention "week" moves the take
// older than a week to the Trash.
TEST(Startup, PutsTheTakesInOrderAtTheNextStart) {
    test::ScopedHome home;
    QuietHost host;
    auto link = std::make_shared<HostLink>(host);
    const fs::path roaming = home.data_home() / kIdentifier;
    const fs::path takes = roaming / "Takes";
    fs::create_directories(takes / ".incoming");
    std::int64_t source = 0;
    {
        auto last_run = db::open_library_db(roaming / "library.db");
        ASSERT_TRUE(last_run) << last_run.error().message;
        db::Db& db = **last_run;
        source = *db::ensure_takes_source(db, takes.string());
        const std::int64_t now = ::time(nullptr);
        for (const char* name : {"old.wav", "kept.wav", "appeared.wav"})
            test::write_wav(takes / name, test::tone(440, 0.2));
        const auto row = [&](const char* name, std::int64_t added) {
            db::testing::exec(db,
                              "INSERT INTO samples (source_id, path, dir, name, ext, size,"
                              " mtime, added_at) VALUES ("
                                  + std::to_string(source) + ", '" + (takes / name).string()
                                  + "', '', 'x', 'wav', 1, 1, " + std::to_string(added) + ")");
        };
        row("gone.wav", now);
        row("old.wav", now - 8 * 86'400);
        row("kept.wav", now - 86'400);
        ASSERT_TRUE(db::set_setting(db, "takes_retention", std::string("week")));
    }

    auto second = setup_app(link, kIdentifier, system_devices(), system_services());
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ((*second)->takes_source_id, source);
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.clear();
        auto rows = db::samples_of_source(*(*second)->db, source);
        ASSERT_TRUE(rows);
        for (const auto& r : *rows)
            names.push_back(fs::path(r.path).filename().string());
        std::sort(names.begin(), names.end());
        if (names == std::vector<std::string>{"appeared.wav", "kept.wav"})
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"appeared.wav", "kept.wav"}));
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash" / "files" / "old.wav"));
    EXPECT_TRUE(fs::exists(takes / "kept.wav"));
    // The takes found are analysed before the test's home goes.
    for (int i = 0; i < 6000 && !indexer_idle(*(*second)->indexer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(indexer_idle(*(*second)->indexer));
    link->detach();
}

TEST(Startup, UnusableDataFolderOrDatabaseStopsWithTheSetupError) {
    struct Case {
        const char* name;
        void (*spoil)(const test::ScopedHome&);
    };
    const Case cases[] = {
        {"library.db is a folder",
         [](const test::ScopedHome& h) {
             fs::create_directories(h.data_home() / kIdentifier / "library.db");
         }},
        {"data folder is a file",
         [](const test::ScopedHome& h) {
             fs::create_directories(h.data_home());
             std::FILE* f = std::fopen((h.data_home() / kIdentifier).c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
         }},
        {"Takes is a file",
         [](const test::ScopedHome& h) {
             fs::create_directories(h.data_home() / kIdentifier);
             std::FILE* f = std::fopen((h.data_home() / kIdentifier / "Takes").c_str(), "w");
             ASSERT_NE(f, nullptr);
             std::fclose(f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedHome home;
        c.spoil(home);
        QuietHost host;
        auto link = std::make_shared<HostLink>(host);
        auto state = setup_app(link, kIdentifier, system_devices(), system_services());
        link->detach();
        ASSERT_FALSE(state);
        EXPECT_FALSE(state.error().message.empty());
        const std::string message =
            setup_failure_message(embedded_config().product_name, state.error());
        EXPECT_EQ(message.rfind("error while running Brimloft Rururazer: ", 0), 0u) << message;
    }
}

}  // namespace
}  // namespace vesk::shell
