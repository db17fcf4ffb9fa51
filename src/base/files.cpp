/*
 * Reads exact byte ranges, picks free file names and moves files without replacing a target. A
 * move tries an atomic rename first, falls back to a hard link plus unlink, and copies when the
 * two paths lie on different file systems. The copy ends in the same no-replace step, so a target
 * that appears meanwhile still wins. System call failures come back as errno texts, which means
 * errno has to be saved before any cleanup call.
 */
#include "base/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vesk::base {

namespace fs = std::filesystem;

bool read_exact_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // pread takes its own offset and leaves the descriptor's position alone, so readers
        // sharing `fd` don't disturb each other. It may return fewer bytes than asked, hence the
        // loop.
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before `out` was full. The bytes read so far stay in `out`, so
        // its content is not to be used after false.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling one counts as existing. Any lstat failure counts
    // as absent, a missing parent folder included.
    return ::lstat(p.c_str(), &st) == 0;
}

namespace {

// Returns 0, or -1 with the reason in errno, which callers use to choose a fallback.
int rename_noreplace(const fs::path& from, const fs::path& to) {
    return static_cast<int>(
        ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

// link() fails with EEXIST when the target exists, so it never replaces.
Result<> link_then_unlink(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return fail(errno_text(errno));
    // The file has both names at this point. If the old one can't be removed, the new one is
    // withdrawn, and errno is saved first because that second unlink may overwrite it.
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return fail(errno_text(err));
    }
    return {};
}

Result<> copy_fd(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text(errno));
        }
        if (n == 0)
            return {};
        // write may take part of the buffer, so the rest is offered again from `off` until all `n`
        // bytes are out.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return fail(errno_text(errno));
            }
            off += w;
        }
    }
}

// Across file systems: copy beside the target under a temporary name, then move that
// into place without replacing; the partial copy is removed on any failure.
Result<> copy_across(const fs::path& from, const fs::path& to) {
    static std::atomic<unsigned> counter{0};
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(errno_text(errno));
    struct stat st {};
    ::fstat(in, &st);
    fs::path tmp;
    int out = -1;
    for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
        tmp = to;
        tmp += ".part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        // O_EXCL refuses a name that is already taken. The process id separates processes and the
        // shared counter separates threads and attempts, so a retry after EEXIST uses a new name;
        // other errors end the search at once.
        out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fail(errno_text(err));
    }
    Result<> copied = copy_fd(in, out);
    ::close(in);
    // Write errors can surface as late as fsync or close. Both are checked before the copy gets
    // its final name and the source is deleted.
    if (copied && ::fsync(out) != 0)
        copied = fail(errno_text(errno));
    if (::close(out) != 0 && copied)
        copied = fail(errno_text(errno));
    if (copied) {
        if (rename_noreplace(tmp, to) != 0) {
            const int err = errno;
            if (err == EINVAL || err == ENOSYS)
                copied = link_then_unlink(tmp, to);
            else
                copied = fail(errno_text(err));
        }
    }
    if (!copied) {
        ::unlink(tmp.c_str());
        return copied;
    }
    if (::unlink(from.c_str()) != 0)
        return fail(errno_text(errno));
    return {};
}

}  // namespace

std::string numbered_name(const std::string& name, unsigned n) {
    const fs::path as_path(name);
    std::string stem = as_path.stem().string();
    std::string ext = as_path.extension().string();
    const std::string number = n > 1 ? " " + std::to_string(n) : std::string();
    if (stem.size() + number.size() + ext.size() <= kNewFileNameMax)
        return stem + number + ext;
    // A long "extension" is part of the name, cut with it; the number always stays.
    if (ext.size() > 32) {
        stem += ext;
        ext.clear();
    }
    // The bytes left for the stem. A 607-byte stem of two-byte characters with ".mid" and " 2"
    // gets 231 - 2 - 4 = 225, which falls inside a character, so the cut steps back to 224.
    std::size_t end = kNewFileNameMax - number.size() - ext.size();
    while (end > 0 && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
        --end;  // inside a character's bytes
    // Stops at one byte, so that trimming blanks can't empty the stem.
    while (end > 1 && (stem[end - 1] == ' ' || stem[end - 1] == '\t'))
        --end;
    stem.resize(end);
    return stem + number + ext;
}

fs::path unique_path(const fs::path& dir, const std::string& name) {
    for (unsigned n = 1;; ++n) {
        fs::path candidate = dir / numbered_name(name, n);
        if (!exists_no_follow(candidate))
            return candidate;
    }
}

Result<> move_no_replace(const fs::path& from, const fs::path& to) {
    if (rename_noreplace(from, to) == 0)
        return {};
    const int err = errno;
    // A taken target is a final answer; the fallbacks are for renames that could not be tried at
    // all.
    if (err == EEXIST)
        return fail(errno_text(EEXIST));
    // EINVAL comes from a file system without support for the flag, ENOSYS from a kernel without
    // the call.
    if (err == EINVAL || err == ENOSYS) {
        auto linked = link_then_unlink(from, to);
        if (linked || errno != EXDEV)
            return linked;
    }
    if (err == EXDEV || errno == EXDEV)
        return copy_across(from, to);
    return fail(errno_text(err));
}

}  // namespace vesk::base
