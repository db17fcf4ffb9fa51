#pragma once

// The running program and a second start on its data folder talk over a socket beside
// the folder's lock: the second start asks the first to bring its window to the front
// before it says that the program is already running. Only the same user is heard:
// the socket file has mode 0600 and each side checks the other's user id.
//
//   second start: "present\n"    running program: "ok\n" once it has passed it on

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "base/result.hpp"

namespace vesk::shell {

// The socket's name in the data folder.
inline constexpr std::string_view kChannelFileName = "instance.sock";

class InstanceChannel {
  public:
    // Listens on the socket in `folder`. Call it holding the folder's lock: a socket
    // file left by an earlier run is replaced. The socket file goes with the channel.
    static base::Result<std::unique_ptr<InstanceChannel>> open(const std::filesystem::path& folder);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts answering on a thread of its own; each request calls `present` there.
    // Requests that came before wait in the queue.
    base::Result<void> serve(std::function<void()> present);

  private:
    InstanceChannel(int listen_fd, int stop_read, int stop_write)
        : listen_fd_(listen_fd), stop_read_(stop_read), stop_write_(stop_write) {}
    void answer_loop(const std::function<void()>& present);

    int listen_fd_;
    int folder_fd_ = -1;          // the data folder, where the socket file is removed at the end
    int stop_read_, stop_write_;  // the read end turns readable when the channel closes
    std::thread thread_;
};

// Asks the program that holds `folder` to bring its window to the front. False when
// no program of this user answers within `timeout`.
bool ask_to_present(const std::filesystem::path& folder, std::chrono::milliseconds timeout);

}  // namespace vesk::shell
