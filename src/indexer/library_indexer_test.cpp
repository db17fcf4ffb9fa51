/*
 * Runs the whole indexer with its real threads on a small folder of generated audio and MIDI
 * files. A single scan message names the source; the test then polls the database until all files
 * are analysed and the change event has arrived, or a deadline passes. The checks cover the stored
 * rows, the emitted events and the text search.
 */
#include "indexer/library_indexer.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/library_db.hpp"
#include "db/sources.hpp"
#include "indexer/scan_thread.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"
#include "test_support/tools.hpp"

namespace vesk::indexer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared with the indexer's threads, which outlive the test body.
struct Events {
    // Guards `names`: the emit callback appends to it while the test thread searches it.
    std::mutex mu;
    std::vector<std::string> names;
    bool has(const std::string& name) {
        std::lock_guard lock(mu);
        for (const auto& n : names)
            if (n == name)
                return true;
        return false;
    }
};

// A format 0 file: one C major triad over one bar at 480 ticks per beat.
void write_chord_midi(const fs::path& path) {
    const std::vector<std::uint8_t> track = {
        0x00, 0x90, 60,   100, 0x00, 0x90, 64,   100, 0x00, 0x90, 67,   100,     // on at 0
        0x8F, 0x00, 0x80, 60,  0,    0x00, 0x80, 64,  0,    0x00, 0x80, 67,  0,  // off 1920 later
        0x00, 0xFF, 0x2F, 0x00};
    // The last byte holds the track's length, so the track must stay under 256 bytes. The header
    // has to be written before the track.
    const std::vector<std::uint8_t> head = {
        'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
        1,   0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(track.size())};
    std::ofstream out(path, std::ios::binary);
    for (const auto* bytes : {&head, &track})
        out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

TEST(LibraryIndexer, EveryFileOfANewSourceIsAnalysedStoredAndReported) {
    test::TempDir tmp;
    const fs::path root = tmp / "Samples";
    const fs::path pack = root / "Dusty Pack";
    fs::create_directories(pack / "Drums");
    fs::create_directories(pack / "Loops");
    fs::create_directories(pack / "MIDI");
    test::write_wav(pack / "Drums/Kick 01.wav", test::tone(55.0, 0.4));
    test::write_wav(pack / "Drums/Hat 02.wav", test::noise(0.2, 0.3));
    // Lies beside the source folder, not in it, so it serves as input for the two conversions
    // without being indexed itself.
    const fs::path loop_wav = tmp / "loop.wav";
    test::write_wav(loop_wav, test::clicks(120.0, 4.0, 44100, 2));
    ASSERT_TRUE(test::ffmpeg_convert(loop_wav, pack / "Loops/120 Am Guitar Loop 2.flac"));
    ASSERT_TRUE(test::ffmpeg_convert(loop_wav, pack / "Loops/Perc Loop 3.mp3"));
    write_chord_midi(pack / "MIDI/Chords C.mid");
    // Two WAV files, one FLAC, one MP3 and one MIDI file.
    constexpr int kFiles = 5;

    auto db = db::testing::open_test_library(tmp);
    const auto source_id = db::add_source_row(*db, root.string());
    ASSERT_TRUE(source_id);
    auto events = std::make_shared<Events>();
    auto started = start_library_indexer(
        db,
        [events](std::string_view name, std::string_view) {
            std::lock_guard lock(events->mu);
            events->names.emplace_back(name);
        },
        platform::desktop::dir_watcher_maker());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(send_scan_message(**started, scan::Source{*source_id}));

    const auto count = [&](const std::string& where) {
        return db::testing::count(*db, "SELECT count(*) FROM samples WHERE " + where);
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits for both conditions, since rows and events may arrive at different times. On a timeout
    // the loop just ends and the checks below show what is missing.
    while (std::chrono::steady_clock::now() < deadline
           && !(count("status = 1") == kFiles && events->has("library-changed")))
        std::this_thread::sleep_for(50ms);

    // The condition "1" matches every row, so a stray extra file would show up here.
    EXPECT_EQ(count("1"), kFiles);
    EXPECT_EQ(count("status = 1"), kFiles);
    // The MIDI file is the one row of kind 2 and has a stored roll.
    EXPECT_EQ(count("status = 1 AND kind = 2 AND id IN (SELECT sample_id FROM sample_rolls)"), 1);
    // The other 5 - 1 = 4 files are audio and need both features and a waveform.
    EXPECT_EQ(count("status = 1 AND kind != 2 AND id IN (SELECT sample_id FROM sample_features) "
                    "AND id IN (SELECT sample_id FROM sample_waveforms)"),
              kFiles - 1);
    EXPECT_EQ(count("duration > 0"), kFiles);
    EXPECT_TRUE(events->has("index-progress"));
    EXPECT_TRUE(events->has("library-changed"));
    // The stored index text finds a file by its folder's words.
    EXPECT_EQ(db::testing::count(*db,
                                 "SELECT count(*) FROM samples_fts WHERE samples_fts MATCH "
                                 "'dusty AND guitar'"),
              1);
}

}  // namespace
}  // namespace vesk::indexer
