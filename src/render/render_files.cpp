/*
 * Lists, measures and prunes the render files of a folder. One directory scan feeds listing,
 * pruning and usage alike, so they agree on what a render file is. Ages are taken against a single
 * clock reading per call, and pruning walks from newest to oldest with a running total of what
 * stays.
 */
#include "render/render_files.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "base/new_file.hpp"

namespace vesk::render {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

bool has_render_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    // The parameter is unsigned because std::tolower is undefined for negative values, which bytes
    // of a non-ASCII name could give as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav" || ext == ".mid";
}

Clock::time_point to_time_point(const struct timespec& t) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

std::vector<RenderFile> all_render_files(const fs::path& dir) {
    std::vector<RenderFile> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return out;
    // If stepping fails, the iterator becomes the end iterator, so the scan stops and the files
    // found so far are returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (!has_render_extension(p))
            continue;
        struct stat st {};
        // lstat describes a link itself and not its target, so links fail the regular file test. A
        // file that vanished since the directory was read is skipped here as well.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({p, static_cast<std::uint64_t>(st.st_size), to_time_point(st.st_mtim)});
    }
    return out;
}

// Now minus the modification time; a time in the future is age 0.
Clock::duration age_of(const RenderFile& f, Clock::time_point now) {
    return f.modified > now ? Clock::duration::zero() : now - f.modified;
}

void count(records::UsageBucket& bucket, const RenderFile& f) {
    ++bucket.files;
    bucket.bytes += f.size;
}

// Compares the spelling after resolving "." and ".." in the text only; the disk is not consulted
// and links are not followed.
bool same_path(const fs::path& a, const fs::path& b) {
    return a.lexically_normal() == b.lexically_normal();
}

}  // namespace

std::vector<fs::path> remove_stale_render_parts(const fs::path& dir) {
    // The writers name render files with these extensions, always in lower case.
    static const std::vector<std::string> kWritten = {".wav", ".mid"};
    return base::remove_stale_part_files(dir, kWritten);
}

std::vector<RenderFile> list_render_files(const fs::path& dir,
                                          std::optional<std::uint32_t> older_than_days) {
    const Clock::time_point now = Clock::now();
    std::vector<RenderFile> files = all_render_files(dir);
    if (older_than_days) {
        // Widened to 64 bits before multiplying, as large day counts would overflow 32 bits. 7
        // days give 604,800 seconds.
        const auto limit = std::chrono::seconds(std::int64_t{*older_than_days} * 86'400);
        std::erase_if(files, [&](const RenderFile& f) { return !(age_of(f, now) > limit); });
    }
    return files;
}

std::vector<fs::path> renders_to_prune(const fs::path& dir, std::chrono::nanoseconds max_age,
                                       std::uint64_t max_bytes,
                                       const std::optional<fs::path>& spare) {
    const Clock::time_point now = Clock::now();
    std::vector<RenderFile> files = all_render_files(dir);
    // The spared file leaves the list, so it cannot be deleted, but its size opens the total below
    // and narrows the room for the others.
    if (spare)
        std::erase_if(files, [&](const RenderFile& f) { return same_path(f.path, *spare); });
    // Newest first gives recent files the first claim on the budget; equal times keep their
    // directory order.
    std::stable_sort(files.begin(), files.end(), [](const RenderFile& a, const RenderFile& b) {
        return a.modified > b.modified;
    });

    std::uint64_t total = 0;
    if (spare) {
        struct stat st {};
        if (::stat(spare->c_str(), &st) == 0)
            total = static_cast<std::uint64_t>(st.st_size);
    }
    std::vector<fs::path> deleted;
    for (const RenderFile& f : files) {
        // With a budget of 524,288,000 and files of 300, 250 and 100 million bytes, newest first,
        // the second would make 550 million and is deleted. The total stays at 300 million, so the
        // older third file still fits at 400 million.
        const std::uint64_t candidate = total + f.size;
        const bool too_old = age_of(f, now) > max_age;
        if (too_old || candidate > max_bytes) {
            // When unlink fails, control falls through and the file's size is added, since it
            // still takes up space.
            if (::unlink(f.path.c_str()) == 0) {
                deleted.push_back(f.path);
                continue;
            }
        }
        total = candidate;
    }
    return deleted;
}

records::RendersUsage renders_folder_usage(const fs::path& renders_dir,
                                           const fs::path& scratch_dir) {
    const Clock::time_point now = Clock::now();
    records::RendersUsage usage;
    // A path may hold bytes that are not UTF-8, so it is converted before it goes into the record.
    usage.path = json::to_valid_utf8(renders_dir.string());
    for (const RenderFile& f : all_render_files(renders_dir)) {
        count(usage.all, f);
        const auto age = age_of(f, now);
        // The buckets overlap: a file older than a month is counted in all three.
        if (age > std::chrono::seconds(kWeekSeconds))
            count(usage.older_than_week, f);
        if (age > std::chrono::seconds(kMonthSeconds))
            count(usage.older_than_month, f);
    }
    for (const RenderFile& f : all_render_files(scratch_dir))
        count(usage.scratch, f);
    return usage;
}

}  // namespace vesk::render
