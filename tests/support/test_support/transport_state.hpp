#pragma once

// Test fixture for the playback group's commands: a real library whose samples lie in
// the test's temporary folder, an AppState whose engine, clock follower and device
// layers each test picks (the real engine on the fake output device, or a bare engine
// channel the test reads), and an indexer state whose priority slot can be read.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "audio/engine_command.hpp"
#include "base/channel.hpp"
#include "db/settings.hpp"
#include "indexer/indexer_shared.hpp"
#include "midi_clock/clock_follower.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "shell/startup.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/library_state.hpp"
#include "test_support/test_library.hpp"

namespace vesk::commands::testing {

// An engine channel and a MIDI-out sender whose other ends the test holds.
struct EngineChannel {
    audio::AudioEngineHandle handle;
    base::Receiver<audio::EngineCommand> commands;
    std::optional<base::Receiver<midi_out::MidiOutRequest>> midi_out;

    // The next message sent to the engine; none when nothing is queued.
    std::optional<audio::EngineCommand> next() {
        auto c = commands.try_recv();
        if (!c)
            return std::nullopt;
        return std::move(*c);
    }
};

// With a MIDI-out sender whose requests the test reads (`read_midi_out`), else with
// none (requests to it fail at once).
inline EngineChannel engine_channel(bool read_midi_out = false) {
    auto [tx, rx] = base::make_channel<audio::EngineCommand>();
    EngineChannel e{{std::move(tx), {}}, std::move(rx), std::nullopt};
    if (read_midi_out) {
        auto [mtx, mrx] = base::make_channel<midi_out::MidiOutRequest>();
        e.handle.midi_out = std::move(mtx);
        e.midi_out = std::move(mrx);
    }
    return e;
}

// Sample ids of the transport library. The drum one-shots are 4 and 5; 6 is a kick
// on the offline source.
enum : std::int64_t {
    kTone = 1,
    kGroove = 2,
    kOfflineHat = 3,
    kKick = 4,
    kSnare = 5,
    kOfflineKick = 6,
    kMissingFile = 7
};

class TransportFixture : public CommandFixture {
  protected:
    void SetUp() override {
        db_ = db::testing::open_test_library(dir_);
        ASSERT_TRUE(db_);
        tone_path_ = dir_ / "lib" / "tone.wav";
        std::filesystem::create_directories(tone_path_.parent_path());
        test::write_wav(tone_path_, test::tone(440.0, 0.5, 0.5, 48000, 2),
                        test::WavFormat::Float32);
        const std::string lib = (dir_ / "lib").string(), off = (dir_ / "off").string();
        db::testing::exec(
            *db_,
            "INSERT INTO sources (id, path, name, added_at) VALUES (1, '" + lib + "', 'Lib', 1);"
            "INSERT INTO sources (id, path, name, added_at, hidden) VALUES (2, '/t', 'T', 1, 1);"
            "INSERT INTO sources (id, path, name, added_at, online) VALUES (3, '" + off +
                "', 'Off', 1, 0);"
            "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at,"
            " kind, status, category) VALUES"
            " (1, 1, '" + lib + "/tone.wav', '', 'tone', 'wav', 1, 1, 1, 0, 0, NULL),"
            " (2, 1, '" + lib + "/Groove.MID', '', 'Groove', 'MID', 1, 1, 1, 2, 1, 'Drums'),"
            " (3, 3, '" + off + "/hat.wav', '', 'hat', 'wav', 1, 1, 1, 0, 1, 'Hat'),"
            " (4, 1, '" + lib + "/Kick Deep.wav', '', 'Kick Deep', 'wav', 1, 1, 1, 0, 1, 'Kick'),"
            " (5, 1, '" + lib + "/Snare 2.wav', '', 'Snare 2', 'wav', 1, 1, 1, 0, 1, 'Snare'),"
            " (6, 3, '" + off + "/Kick Off.wav', '', 'Kick Off', 'wav', 1, 1, 1, 0, 1, 'Kick'),"
            " (7, 1, '" + lib + "/gone.wav', '', 'gone', 'wav', 1, 1, 1, 0, 0, NULL);");
    }

    // Builds and manages the state; call once per test before running a command.
    void start(audio::AudioEngineHandle engine, midi_clock::ClockFollowerHandle follower = {},
               shell::StartupDevices devices = {}) {
        state_ = std::make_shared<shell::AppState>(db_, std::move(engine), std::move(follower),
                                                   dir_ / "drag.png", dir_ / "Music",
                                                   dir_ / "Renders", dir_ / "Takes", 2);
        state_->indexer = indexer_;
        states_->manage(state_);
        states_->manage(std::make_shared<shell::StartupDevices>(std::move(devices)));
    }

    // Every later write of a setting fails with "settings are read-only".
    void freeze_settings() {
        db::testing::exec(*db_,
                          "CREATE TRIGGER no_insert BEFORE INSERT ON settings BEGIN"
                          " SELECT RAISE(ABORT, 'settings are read-only'); END;"
                          "CREATE TRIGGER no_update BEFORE UPDATE ON settings BEGIN"
                          " SELECT RAISE(ABORT, 'settings are read-only'); END;"
                          "CREATE TRIGGER no_delete BEFORE DELETE ON settings BEGIN"
                          " SELECT RAISE(ABORT, 'settings are read-only'); END;");
    }

    std::optional<std::string> setting(const std::string& key) {
        return db::get_setting(*db_, key);
    }
    std::optional<std::int64_t> priority_slot() {
        std::lock_guard lock(indexer_->priority_slot.mu);
        return indexer_->priority_slot.id;
    }
    std::int64_t play_count(std::int64_t id) {
        return db::testing::count(
            *db_, "SELECT play_count FROM samples WHERE id = " + std::to_string(id));
    }

    std::filesystem::path tone_path_;
    std::shared_ptr<indexer::IndexerShared> indexer_ = std::make_shared<indexer::IndexerShared>();
};

}  // namespace vesk::commands::testing
