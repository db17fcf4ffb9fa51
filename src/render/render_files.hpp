#pragma once

// render/render_files.hpp: the files of a render folder, measured and pruned. Only
// regular files (no folders, no symbolic links) ending in "wav" or "mid" in any
// letter case count; temporary ".part" files of renders being written never do. A
// folder that cannot be read counts as empty; nothing here fails.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "records/device_results.hpp"

namespace vesk::render {

struct RenderFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};

inline constexpr std::int64_t kWeekSeconds = 604'800;
inline constexpr std::int64_t kMonthSeconds = 2'592'000;
inline constexpr std::uint64_t kScratchBudgetBytes = 524'288'000;

// In directory order; with `older_than_days`, only files older than that many days
// (strictly).
std::vector<RenderFile> list_render_files(const std::filesystem::path& dir,
                                          std::optional<std::uint32_t> older_than_days);

// Deletes, permanently, every render file older than `max_age` (strictly) and, newest
// first, every one that would bring the total (the spared file's size included) above
// `max_bytes`. A file that cannot be deleted stays and counts. Returns the deleted
// paths, newest first.
std::vector<std::filesystem::path> renders_to_prune(
    const std::filesystem::path& dir, std::chrono::nanoseconds max_age, std::uint64_t max_bytes,
    const std::optional<std::filesystem::path>& spare);

// Removes the temporary files of WAV and MIDI files that writers killed while writing
// left in `dir` (a writer at work holds its own and keeps it). Returns the paths removed.
std::vector<std::filesystem::path> remove_stale_render_parts(const std::filesystem::path& dir);

// All render files of `renders_dir` and those older than a week and a month, and all
// of `scratch_dir`.
records::RendersUsage renders_folder_usage(const std::filesystem::path& renders_dir,
                                           const std::filesystem::path& scratch_dir);

}  // namespace vesk::render
