#pragma once

// A folder seen through a FUSE pass-through whose requests can be held, as a network
// share that stops answering holds them: the kernel waits as it does for a real share.
// The file system is a small python3-fusepy program run as a child process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace vesk::test {

class StallingShare {
  public:
    // Serves `root` at `mount` (made if missing); null when FUSE is not available here.
    static std::unique_ptr<StallingShare> start(const std::filesystem::path& root,
                                                const std::filesystem::path& mount);
    // Lets every held request go on, unmounts and ends the file system.
    ~StallingShare();
    StallingShare(const StallingShare&) = delete;
    StallingShare& operator=(const StallingShare&) = delete;

    const std::filesystem::path& mount() const { return mount_; }
    std::filesystem::path operator/(const std::string& name) const { return mount_ / name; }

    // Opens of files wait until answer().
    void hold_opens();
    // Reads of files past `bytes` from their start wait until answer().
    void hold_reads_after(std::uint64_t bytes);
    // Every read waits `seconds` first (a share a little slower than it should be), until
    // answer().
    void slow_reads(double seconds);
    // Looking up a file's attributes waits until answer().
    void hold_stats();
    // Reads waiting now.
    std::size_t held_reads() const;
    // Held requests go on; new ones are answered at once.
    void answer();

  private:
    StallingShare() = default;
    void set(const std::string& name, const std::string& value);

    std::filesystem::path mount_, control_;
    pid_t pid_ = -1;
};

}  // namespace vesk::test
