#pragma once

// Test fixture: a real library file with one source folder in a temporary place, and
// the scan channel's receiving end so tests can play the scan thread. Folders are
// watched with the program's own inotify watcher.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/channel.hpp"
#include "db/scanned_files.hpp"
#include "db/sources.hpp"
#include "indexer/indexer_shared.hpp"
#include "indexer/relative_path.hpp"
#include "indexer/scan_handler.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "test_support/temp_dir.hpp"
#include "test_support/test_library.hpp"

namespace vesk::indexer::testing {

struct SourceLibrary {
    test::TempDir tmp;
    std::filesystem::path root = tmp / "Samples";
    IndexerShared shared;
    base::Receiver<ScanMsg> scan_rx;
    std::int64_t id = 0;

    SourceLibrary() {
        std::filesystem::create_directories(root);
        auto [tx, rx] = base::make_channel<ScanMsg>();
        shared.scan_tx = std::move(tx);
        shared.make_tree_watch = platform::desktop::dir_watcher_maker();
        scan_rx = std::move(rx);
        shared.db = db::testing::open_test_library(tmp);
        auto added = db::add_source_row(*shared.db, root.string());
        EXPECT_TRUE(added);
        id = added.value_or(0);
    }

    std::filesystem::path file(const std::string& rel, const std::string& bytes = "data") {
        return tmp.write("Samples/" + rel, bytes);
    }

    // relative path -> row id
    std::map<std::string, std::int64_t> rows() {
        std::map<std::string, std::int64_t> out;
        auto r = db::source_file_rows(*shared.db, id, std::nullopt);
        EXPECT_TRUE(r);
        if (r)
            for (const auto& [path, row] : *r)
                out[relative_path(root, path).value_or(path)] = row.id;
        return out;
    }

    std::optional<records::Source> source() {
        auto s = db::source_for_scan(*shared.db, id);
        EXPECT_TRUE(s);
        return s ? *s : std::nullopt;
    }

    bool online() {
        auto s = source();
        return s && s->online;
    }

    bool watched() {
        std::lock_guard lock(shared.watchers_mu);
        return shared.watchers.contains(id);
    }

    // Plays the scan thread for one message.
    void handle(const ScanMsg& msg) {
        std::lock_guard lock(shared.scan_lock);
        handle_scan_message(shared, msg);
    }

    // Handles scan messages as they come until `done` holds or time runs out.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            auto msg = scan_rx.recv_until(deadline);
            if (!msg)
                return done();
            handle(*msg);
        }
        return true;
    }
};

}  // namespace vesk::indexer::testing
