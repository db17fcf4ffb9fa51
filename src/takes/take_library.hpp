#pragma once

// The landed takes: every row of the hidden Takes source is an unsaved take. They are
// listed with the size of their files, saved into the "Recordings" folder of the
// saved-sounds folder (where they become ordinary library samples), and moved to the
// Trash one by one, all at once or by age. Callers resolve the saved-sounds folder at
// the moment of the call.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "records/device_results.hpp"
#include "records/sample.hpp"
#include "render/trash.hpp"

namespace vesk::db {
struct Db;
}
namespace vesk::indexer {
struct IndexerShared;
}

namespace vesk::takes {

// Where the library's takes live and where saved ones go.
struct TakePlaces {
    std::filesystem::path takes_dir;
    std::int64_t takes_source_id = 0;
    std::filesystem::path saved_sounds_dir;
};

inline constexpr std::int64_t kWeekSeconds = 604800;

std::string take_gone_error();  // "That take is gone"

std::filesystem::path recordings_dir(const std::filesystem::path& saved_sounds_dir);

// Newest first; a file that cannot be examined adds nothing to bytes but stays listed.
base::Result<records::TakesListing> list_take_rows(db::Db& db, std::int64_t takes_source_id);

// Moves the take's file into Recordings under a free name and re-points its row to the
// library source whose folder holds Recordings (made for Recordings itself when none
// does). A row outside the Takes source comes back unchanged. When a step after the
// move fails, the file is moved back to where it was.
base::Result<records::Sample> save_take_to_recordings(db::Db& db, indexer::IndexerShared& indexer,
                                                      const TakePlaces& places, std::int64_t id);

// Moves the files of the ids that are takes or saved takes (inside Recordings) to the
// Trash (on a short-lived thread, render::trash_in_background; no Trash: "Couldn't
// reach the Trash") and deletes the rows whose file is gone afterwards; other ids are
// left alone. The number of rows deleted.
base::Result<std::int64_t> trash_take_files(db::Db& db, const TakePlaces& places,
                                            std::span<const std::int64_t> ids,
                                            render::Trash* trash);

// Every unsaved take, or with an age those added strictly before now - age.
base::Result<std::int64_t> trash_unsaved_takes(db::Db& db, const TakePlaces& places,
                                               std::optional<std::int64_t> age_seconds,
                                               render::Trash* trash,
                                               std::optional<std::int64_t> now = std::nullopt);

}  // namespace vesk::takes
