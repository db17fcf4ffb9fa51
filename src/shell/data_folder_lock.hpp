#pragma once

// One program per data folder. The first start takes an exclusive lock on a file
// beside the library; a second start on the same folder finds it taken and stops
// before it opens the library, so two starts at the same moment never migrate or
// write the same database at once. The lock goes with the process, however it ends.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vesk::shell {

class DataFolderLock {
  public:
    explicit DataFolderLock(int fd) : fd_(fd) {}
    DataFolderLock(DataFolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DataFolderLock& operator=(DataFolderLock&&) = delete;
    DataFolderLock(const DataFolderLock&) = delete;
    ~DataFolderLock();

  private:
    int fd_;
};

// The name of the lock file in the roaming data folder.
inline constexpr std::string_view kLockFileName = "library.db.lock";

// Creates `folder` when missing and takes the lock on its lock file without waiting.
// Nothing when another process holds it; an error when the folder or the file can't
// be made.
base::Result<std::optional<DataFolderLock>> lock_data_folder(const std::filesystem::path& folder);

// "{product} is already running.": what a second start prints before it exits.
std::string already_running_message(std::string_view product_name);

}  // namespace vesk::shell
