/*
 * Walks a folder tree depth first with an explicit stack instead of recursion. walk_folder builds
 * a Walker, whose run reads and reports the start and then calls step until the stack is empty;
 * step takes one name from the innermost folder, reads its type, applies the caller's skip and
 * visit, and hands folders to enter, which pushes a frame. The frames on the stack are the chain
 * of folders from the start to the current one, which serves both to detect loops and to limit
 * open handles. Errors go into the report and the walk goes on. readable_folder stands apart and
 * checks a single folder.
 */
#include "indexer/folder_walker.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vesk::indexer {

namespace fs = std::filesystem;

bool is_pseudo_file_system(long type) {
    // The size has to match the list: with fewer values the array would be padded with zeros, and
    // type 0 would count as a kernel view.
    constexpr std::array<long, 18> kinds{PROC_SUPER_MAGIC,
                                         SYSFS_MAGIC,
                                         DEBUGFS_MAGIC,
                                         TRACEFS_MAGIC,
                                         SECURITYFS_MAGIC,
                                         CGROUP_SUPER_MAGIC,
                                         CGROUP2_SUPER_MAGIC,
                                         DEVPTS_SUPER_MAGIC,
                                         PSTOREFS_MAGIC,
                                         BPF_FS_MAGIC,
                                         SELINUX_MAGIC,
                                         SMACK_MAGIC,
                                         EFIVARFS_MAGIC,
                                         NSFS_MAGIC,
                                         BINFMTFS_MAGIC,
                                         0x62656570 /* configfs */,
                                         0x65735543 /* fusectl */,
                                         0x19800202 /* mqueue */};
    return std::find(kinds.begin(), kinds.end(), type) != kinds.end();
}

namespace {

// Times before 1970 become 0, so -86400 gives 0.
std::int64_t unix_seconds(std::int64_t seconds) {
    return seconds < 0 ? 0 : seconds;
}

// Reads the entry's type and times, following links. False when it cannot be read.
bool read_info(int at, const char* name, EntryInfo& info, bool& dangling_link) {
    dangling_link = false;
    struct statx sx {};
    if (statx(at, name, AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        // Kept because fstatat overwrites errno, and step decides by it whether a name has merely
        // vanished.
        const int error = errno;
        struct stat ls {};
        if (fstatat(at, name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
            dangling_link = true;
            // A dangling link counts as read, with a blank info whose kind is Other, so visit
            // still gets to see it.
            info = EntryInfo{};
            return true;
        }
        errno = error;
        return false;
    }
    info.kind = S_ISREG(sx.stx_mode)   ? EntryKind::Regular
                : S_ISDIR(sx.stx_mode) ? EntryKind::Directory
                                       : EntryKind::Other;
    // Puts the device number into the form st_dev has, so identities from statx compare equal to
    // those taken with stat and fstat.
    info.dev = static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    info.ino = sx.stx_ino;
    info.size = static_cast<std::int64_t>(sx.stx_size);
    info.mtime = unix_seconds(sx.stx_mtime.tv_sec);
    info.birth.reset();
    // The mask tells whether the file system supplied a birth time. One before 1970 is left unset,
    // not raised to 0 as mtime is.
    if ((sx.stx_mask & STATX_BTIME) != 0 && sx.stx_btime.tv_sec >= 0)
        info.birth = sx.stx_btime.tv_sec;
    return true;
}

// One folder on the way from the start to the current position. Its remaining names come either
// from the open listing or, once that was drained, from pending starting at next.
struct Frame {
    fs::path path;
    std::size_t depth = 0;
    FolderIdentity id;
    DIR* dir = nullptr;                // open listing, or null once drained or finished
    std::vector<std::string> pending;  // names read ahead when the listing was closed
    std::size_t next = 0;
    // Remembered until the folder is popped, so names read before the error are still walked and
    // the path is reported once.
    bool failed = false;
};

// Owns the listings on its stack but only refers to the options and the report, which must outlive
// it.
class Walker {
  public:
    Walker(const WalkOptions& options, WalkReport& report) : options_(options), report_(report) {
        // Recognised by identity, so they are also found through links. The type table would not
        // be enough, as /dev usually has the type of an ordinary memory file system. A path that
        // does not exist is left out.
        for (const char* special : {"/proc", "/sys", "/dev"}) {
            struct stat st {};
            if (::stat(special, &st) == 0)
                specials_.push_back(
                    {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
        }
    }

    // The stack is empty after a complete run; this closes the listings left open when a callback
    // throws.
    ~Walker() {
        for (auto& frame : stack_)
            if (frame.dir != nullptr)
                closedir(frame.dir);
    }
    // A copy would close the same listings twice.
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    void run(const fs::path& start) {
        WalkEntry entry{start, 0, {}};
        bool dangling = false;
        if (!read_info(AT_FDCWD, start.c_str(), entry.info, dangling) || dangling) {
            report_.unlisted.push_back(start);
            return;
        }
        // The start goes through skip and visit like any other entry, so skipping it ends the walk
        // without a report.
        if (options_.skip && options_.skip(entry))
            return;
        if (options_.visit)
            options_.visit(entry);
        if (entry.info.kind != EntryKind::Directory)
            return;
        enter(AT_FDCWD, start.c_str(), entry);
        while (!stack_.empty())
            step();
    }

  private:
    int open_dir(int at, const char* name) {
        if (options_.open_dir)
            return options_.open_dir(at, name);
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    bool is_special(const EntryInfo& info) const {
        const FolderIdentity id{info.dev, info.ino};
        return std::find(specials_.begin(), specials_.end(), id) != specials_.end();
    }

    std::size_t open_count() const {
        return static_cast<std::size_t>(std::count_if(
            stack_.begin(), stack_.end(), [](const Frame& f) { return f.dir != nullptr; }));
    }

    // Reads the rest of a listing into memory so its handle can be closed.
    void drain(Frame& frame) {
        for (;;) {
            // readdir returns null both at the end and on an error, and only errno tells them
            // apart, so it has to be cleared before each call.
            errno = 0;
            const dirent* d = readdir(frame.dir);
            if (d == nullptr) {
                if (errno != 0)
                    frame.failed = true;
                break;
            }
            const std::string_view name = d->d_name;
            if (name != "." && name != "..")
                frame.pending.emplace_back(name);
        }
        closedir(frame.dir);
        frame.dir = nullptr;
    }

    void enter(int at, const char* name, const WalkEntry& entry) {
        if (is_special(entry.info)) {
            ++report_.pseudo_skipped;
            return;
        }
        // Makes room by draining the outermost open listing, whose names will be needed last. One
        // is enough, as the count never passes the limit. A limit of 0 acts as 1, in which case
        // the parent itself is drained.
        if (open_count() >= std::max<std::size_t>(options_.max_open_dirs, 1)) {
            for (auto& frame : stack_)
                if (frame.dir != nullptr) {
                    // Has to be found out before draining, because that closes the descriptor at
                    // refers to.
                    const bool was_parent = at != AT_FDCWD && dirfd(frame.dir) == at;
                    drain(frame);
                    if (was_parent) {  // the parent's handle is gone: use the full path
                        at = AT_FDCWD;
                        name = entry.path.c_str();
                    }
                    break;
                }
        }
        const int fd = open_dir(at, name);
        if (fd < 0) {
            report_.unlisted.push_back(entry.path);
            return;
        }
        struct statfs sf {};
        // Catches kernel file systems mounted elsewhere, which the identity check above does not
        // know. If the type cannot be read, the folder is walked as an ordinary one.
        if (fstatfs(fd, &sf) == 0 && is_pseudo_file_system(static_cast<long>(sf.f_type))) {
            ::close(fd);
            ++report_.pseudo_skipped;
            return;
        }
        // On success the listing owns the descriptor and closedir closes it; on failure it is
        // still ours to close.
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            report_.unlisted.push_back(entry.path);
            return;
        }
        // May move the stack's storage, so references to frames held by the caller are invalid
        // afterwards.
        stack_.push_back(
            Frame{entry.path, entry.depth, {entry.info.dev, entry.info.ino}, dir, {}, 0, false});
    }

    // Takes the next name of the innermost folder, or closes that folder.
    void step() {
        Frame& top = stack_.back();
        std::string name;
        if (top.dir != nullptr) {
            for (;;) {
                errno = 0;
                const dirent* d = readdir(top.dir);
                if (d == nullptr) {
                    if (errno != 0)
                        top.failed = true;
                    closedir(top.dir);
                    top.dir = nullptr;
                    break;
                }
                const std::string_view n = d->d_name;
                if (n != "." && n != "..") {
                    // Copied at once, since the next readdir may overwrite the entry.
                    name = n;
                    break;
                }
            }
        } else if (top.next < top.pending.size()) {
            name = std::move(top.pending[top.next++]);
        }
        // No directory entry has an empty name, so this means the folder is used up, whether its
        // listing has just ended or its pending names ran out.
        if (name.empty()) {
            if (top.failed)
                report_.unlisted.push_back(top.path);
            stack_.pop_back();
            return;
        }

        // Names are resolved against the open listing when there is one (no path
        // length limit), else against the full path.
        const int at = top.dir != nullptr ? dirfd(top.dir) : AT_FDCWD;
        WalkEntry entry{top.path / name, top.depth + 1, {}};
        const std::string full = entry.path.string();
        const char* ref = at == AT_FDCWD ? full.c_str() : name.c_str();
        bool dangling = false;
        if (!read_info(at, ref, entry.info, dangling)) {
            // With these two errors the entry went away after it was listed, which is no cause for
            // a report.
            if (errno != ENOENT && errno != ENOTDIR)
                report_.unreadable.push_back(std::move(entry.path));
            return;
        }
        if (entry.info.kind == EntryKind::Directory) {
            // Only folders now on the stack are compared, so a link to an ancestor is cut, while a
            // folder reached by two separate links is walked twice. This comes before skip and
            // visit, so a loop is counted but not reported as an entry.
            const FolderIdentity id{entry.info.dev, entry.info.ino};
            if (std::any_of(stack_.begin(), stack_.end(),
                            [&](const Frame& f) { return f.id == id; })) {
                ++report_.loops;
                return;
            }
        }
        if (options_.skip && options_.skip(entry))
            return;
        if (options_.visit)
            options_.visit(entry);
        if (entry.info.kind == EntryKind::Directory)
            enter(at, ref, entry);  // may drain `top`; `ref` stays valid (locals)
    }

    const WalkOptions& options_;
    WalkReport& report_;
    std::vector<Frame> stack_;
    std::vector<FolderIdentity> specials_;
};

}  // namespace

WalkReport walk_folder(const fs::path& start, const WalkOptions& options) {
    WalkReport report;
    Walker walker(options, report);
    walker.run(start);
    return report;
}

std::optional<FolderIdentity> readable_folder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Taken from the open descriptor, so the identity belongs to the very folder that is listed
    // below, even if the path is replaced meanwhile.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    errno = 0;
    // Reading one entry is enough to show that listing works, and an end without an error counts
    // as well. Worked out before closedir, which may change errno.
    const bool listed = readdir(dir) != nullptr || errno == 0;
    closedir(dir);
    if (!listed)
        return std::nullopt;
    return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace vesk::indexer
