// A pack whose loops carry their tempo in their names, indexed by the real indexer
// threads into a real library, then searched as a person would search it.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "db/sources.hpp"
#include "indexer/library_indexer.hpp"
#include "indexer/scan_thread.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/sox_kit.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> names_found(db::Db& db, const std::string& text) {
    records::QueryRequest q;
    q.filters.text = text;
    q.sort = "name";
    auto page = db::query_sample_page(db, q);
    EXPECT_TRUE(page) << page.error().message;
    std::vector<std::string> names;
    if (page)
        for (const records::Sample& s : page->rows)
            names.push_back(s.name);
    return names;
}

// One-bar loops at 96 and 90 BPM, which listening alone hears twice as fast: under a
// name with the tempo they show it and are found by it; their unnamed twins keep the
// tempo heard.
TEST(NamedTempo, LoopsAreFoundByTheTempoInTheirNames) {
    test::TempDir tmp;
    const fs::path root = tmp / "Samples";
    const fs::path loops = root / "Sox Pack/Loops";
    fs::create_directories(loops);
    const test::SoxKit kit = test::make_sox_kit(tmp.path());
    const test::Audio at96 = test::groove_loop(kit, {96, 4, 1, test::GrooveStyle::rock});
    const test::Audio at90 = test::groove_loop(kit, {90, 4, 1, test::GrooveStyle::rock});
    test::write_wav(loops / "Drum Loop 96bpm.wav", at96);
    test::write_wav(loops / "Drum Loop Plain.wav", at96);
    test::write_wav(loops / "Drum Groove 90bpm Dm.wav", at90);
    test::write_wav(loops / "Drum Groove Plain.wav", at90);
    constexpr int kFiles = 4;

    auto db = db::testing::open_test_library(tmp);
    const auto source_id = db::add_source_row(*db, root.string());
    ASSERT_TRUE(source_id);
    auto started = indexer::start_library_indexer(
        db, [](std::string_view, std::string_view) {}, platform::desktop::dir_watcher_maker());
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(indexer::send_scan_message(**started, indexer::scan::Source{*source_id}));
    const auto analysed = [&] {
        return db::testing::count(*db, "SELECT count(*) FROM samples WHERE status = 1");
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && analysed() < kFiles)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(analysed(), kFiles);

    EXPECT_EQ(names_found(*db, "bpm:96"), std::vector<std::string>{"Drum Loop 96bpm"});
    EXPECT_EQ(names_found(*db, "bpm:90"), std::vector<std::string>{"Drum Groove 90bpm Dm"});
    EXPECT_EQ(names_found(*db, "bpm:192"), std::vector<std::string>{"Drum Loop Plain"});
    EXPECT_EQ(names_found(*db, "bpm:180"), std::vector<std::string>{"Drum Groove Plain"});
    // The tempo shown is the one heard, so its source stays the audio.
    EXPECT_EQ(db::testing::count(*db, "SELECT count(*) FROM samples WHERE bpm_source = 3"), kFiles);
}

}  // namespace
}  // namespace vesk
