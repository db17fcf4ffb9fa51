/*
 * Creates the folder, opens the lock file in it and tries flock without waiting, giving a held
 * lock, an empty optional when the file is locked elsewhere, or an error text.
 */
#include "shell/data_folder_lock.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vesk::shell {

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

base::Result<std::optional<DataFolderLock>> lock_data_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return base::fail("cannot create " + folder.string() + ": " + ec.message());
    const std::filesystem::path file = folder / kLockFileName;
    // Close-on-exec: the openers and helpers we start must not hold the lock after
    // we are gone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return base::fail("cannot open " + file.string() + ": " + std::strerror(errno));
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may overwrite errno, so the failure is saved first; both the busy test and the
        // error text read the copy.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::optional<DataFolderLock>{};
        return base::fail("cannot lock " + file.string() + ": " + std::strerror(error));
    }
    // The temporary hands its descriptor to the lock inside the optional and keeps -1, so its own
    // destructor doesn't close the file and drop the lock.
    return std::optional<DataFolderLock>(DataFolderLock(fd));
}

std::string already_running_message(std::string_view product_name) {
    return std::string(product_name) + " is already running.";
}

}  // namespace vesk::shell
