#include "base/new_file.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace vesk::base {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& target, const std::string& suffix) {
    fs::path p = target;
    p += suffix;
    return p;
}

// Whether `path` names the file open as `fd` (and not another one, or none).
bool names_file(const fs::path& path, int fd) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0
           && open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// Creates the temporary file exclusively and locks it until it is moved or removed, so
// that a sweep of stale temporary files passes it by; -1 with errno set on failure.
// Where the file system has no locks the file is written unlocked (and never swept).
int create_part(const fs::path& part) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
            return -1;
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        // A sweep may have taken the new file between its creation and the lock.
        if (locked != 0 || names_file(part, fd))
            return fd;
        ::close(fd);
    }
    errno = EAGAIN;
    return -1;
}

// Whether `name` is one this writer gives the temporary file of a target with one of
// `extensions`: "Loop.wav.part", "Loop.wav.2.part".
bool temporary_name_of(std::string_view name, const std::vector<std::string>& extensions) {
    constexpr std::string_view kPart = ".part";
    if (!name.ends_with(kPart))
        return false;
    name.remove_suffix(kPart.size());
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot + 1 < name.size()
        && name.find_first_not_of("0123456789", dot + 1) == std::string_view::npos)
        name = name.substr(0, dot);
    return std::any_of(extensions.begin(), extensions.end(), [name](const std::string& ext) {
        return name.size() > ext.size() && name.ends_with(ext);
    });
}

// Closes the descriptor that holds the temporary file's lock.
struct PartLock {
    int fd;
    ~PartLock() {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Outcome { Written, Taken, Failed };

// Fills the open temporary file `fd` and moves it onto `target`. The temporary file
// is gone afterwards whatever happens.
Outcome fill_and_move(int fd, const fs::path& part, const fs::path& target, const FillFile& fill,
                      Result<>& error) {
    // The lock lives as long as any descriptor of the open file: this one keeps it
    // past the stream's close until the file has its final name.
    const PartLock lock{::fcntl(fd, F_DUPFD_CLOEXEC, 0)};
    std::FILE* out = ::fdopen(fd, "wb");
    if (out == nullptr) {
        error = fail(errno_text(errno));
        ::close(fd);
        ::unlink(part.c_str());
        return Outcome::Failed;
    }
    Result<> written = fill(out);
    if (written && std::fflush(out) != 0)
        written = fail(errno_text(errno));
    if (std::fclose(out) != 0 && written)
        written = fail(errno_text(errno));
    if (!written) {
        ::unlink(part.c_str());
        error = std::move(written);
        return Outcome::Failed;
    }
    Result<> moved = move_no_replace(part, target);
    if (moved)
        return Outcome::Written;
    ::unlink(part.c_str());
    error = std::move(moved);
    return exists_no_follow(target) ? Outcome::Taken : Outcome::Failed;
}

}  // namespace

std::vector<fs::path> remove_stale_part_files(const fs::path& dir,
                                              const std::vector<std::string>& extensions) {
    std::vector<fs::path> removed;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        if (!temporary_name_of(path.filename().string(), extensions))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        // Unlocked: no writer has it. Still named so: not moved into place meanwhile.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && names_file(path, fd) && ::unlink(path.c_str()) == 0)
            removed.push_back(path);
        ::close(fd);
    }
    return removed;
}

Result<> write_new_file(const fs::path& target, const FillFile& fill) {
    if (exists_no_follow(target))
        return fail(errno_text(EEXIST));
    for (unsigned n = 1; n < 1000; ++n) {
        const fs::path part =
            with_suffix(target, n == 1 ? ".part" : "." + std::to_string(n) + ".part");
        const int fd = create_part(part);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno_text(errno));
        }
        Result<> error;
        switch (fill_and_move(fd, part, target, fill, error)) {
            case Outcome::Written:
                return {};
            case Outcome::Taken:
                return fail(errno_text(EEXIST));
            case Outcome::Failed:
                return error;
        }
    }
    return fail(errno_text(EEXIST));
}

Result<fs::path> write_new_file_in(const fs::path& dir, const std::string& name,
                                   const FillFile& fill) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(ec.message());
    for (unsigned n = 1; n < 100000; ++n) {
        const fs::path target = dir / numbered_name(name, n);
        if (exists_no_follow(target))
            continue;
        const fs::path part = with_suffix(target, ".part");
        const int fd = create_part(part);
        if (fd < 0) {
            if (errno == EEXIST)  // another writer is making this name
                continue;
            return fail(errno_text(errno));
        }
        Result<> error;
        switch (fill_and_move(fd, part, target, fill, error)) {
            case Outcome::Written:
                return target;
            case Outcome::Taken:
                continue;
            case Outcome::Failed:
                return tl::unexpected(std::move(error).error());
        }
    }
    return fail(errno_text(EEXIST));
}

}  // namespace vesk::base
