#include "base/new_file.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"

namespace vesk::base {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

fs::path with_suffix(const fs::path& target, const std::string& suffix) {
    fs::path p = target;
    p += suffix;
    return p;
}

// Creates the temporary file exclusively; -1 with errno set on failure.
int create_part(const fs::path& part) {
    return ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

enum class Outcome { Written, Taken, Failed };

// Fills the open temporary file `fd` and moves it onto `target`. The temporary file
// is gone afterwards whatever happens.
Outcome fill_and_move(int fd, const fs::path& part, const fs::path& target, const FillFile& fill,
                      Result<>& error) {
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
    const fs::path as_path(name);
    const std::string stem = as_path.stem().string();
    const std::string ext = as_path.extension().string();
    for (unsigned n = 1; n < 100000; ++n) {
        const fs::path target = n == 1 ? dir / name : dir / (stem + " " + std::to_string(n) + ext);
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
