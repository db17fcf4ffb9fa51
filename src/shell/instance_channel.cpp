#include "shell/instance_channel.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/spawn.hpp"

namespace vesk::shell {
namespace {

constexpr std::string_view kRequest = "present\n";
constexpr std::string_view kAnswer = "ok\n";

// The socket's address. A data folder deeper than a socket address can name is reached
// through a descriptor of the folder instead of its path.
struct ChannelAddress {
    sockaddr_un addr{};
    int folder_fd = -1;

    ChannelAddress() = default;
    ChannelAddress(const ChannelAddress&) = delete;
    ChannelAddress& operator=(const ChannelAddress&) = delete;
    ~ChannelAddress() {
        if (folder_fd >= 0)
            ::close(folder_fd);
    }
};

base::Result<void> locate(const std::filesystem::path& folder, ChannelAddress& out) {
    out.folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.folder_fd < 0)
        return base::fail("cannot open " + folder.string() + ": " + std::strerror(errno));
    std::string path = (folder / kChannelFileName).string();
    if (path.size() >= sizeof out.addr.sun_path)
        path =
            "/proc/self/fd/" + std::to_string(out.folder_fd) + "/" + std::string(kChannelFileName);
    out.addr.sun_family = AF_UNIX;
    std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
    return {};
}

// Whether the process at the other end runs as this user.
bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::geteuid();
}

void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    const timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One line of at most a few bytes; empty when the other end stops short of it.
std::string read_line(int fd) {
    std::string line;
    char buffer[16];
    while (line.size() < sizeof buffer) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer - line.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        line.append(buffer, static_cast<std::size_t>(n));
        if (line.back() == '\n')
            return line;
    }
    return {};
}

bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

base::Result<std::unique_ptr<InstanceChannel>> InstanceChannel::open(
    const std::filesystem::path& folder) {
    ChannelAddress address;
    VESK_TRY(locate(folder, address));
    const std::string name(kChannelFileName);
    // Left by a run that ended without removing it; no one listens there while we hold
    // the lock.
    if (::unlinkat(address.folder_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        return base::fail("cannot replace " + (folder / name).string() + ": "
                          + std::strerror(errno));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return base::fail(std::string("cannot make a socket: ") + std::strerror(errno));
    // Private from the moment it exists; the mode is set again in case the mask is not
    // ours alone.
    const mode_t mask = ::umask(0177);
    const int bound =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr);
    const int bind_error = errno;
    ::umask(mask);
    if (bound != 0 || ::fchmodat(address.folder_fd, name.c_str(), 0600, 0) != 0
        || ::listen(fd, 16) != 0) {
        const int error = bound != 0 ? bind_error : errno;
        ::close(fd);
        return base::fail("cannot listen on " + (folder / name).string() + ": "
                          + std::strerror(error));
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        ::close(fd);
        return base::fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    auto channel = std::unique_ptr<InstanceChannel>(new InstanceChannel(fd, stop[0], stop[1]));
    channel->folder_fd_ = std::exchange(address.folder_fd, -1);
    return channel;
}

InstanceChannel::~InstanceChannel() {
    const char byte = 0;
    (void)!::write(stop_write_, &byte, 1);
    if (thread_.joinable())
        thread_.join();
    // Nobody listens there any more; the folder's lock is still held, so the name is ours.
    if (folder_fd_ >= 0) {
        ::unlinkat(folder_fd_, std::string(kChannelFileName).c_str(), 0);
        ::close(folder_fd_);
    }
    ::close(listen_fd_);
    ::close(stop_read_);
    ::close(stop_write_);
}

base::Result<void> InstanceChannel::serve(std::function<void()> present) {
    VESK_TRY_ASSIGN(thread_, base::spawn_named("vesk-instance",
                                               [this, p = std::move(present)] { answer_loop(p); }));
    return {};
}

void InstanceChannel::answer_loop(const std::function<void()>& present) {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 10);
            continue;
        }
        // A peer that stalls holds the channel a second at most.
        set_timeouts(fd, std::chrono::seconds(1));
        if (same_user(fd) && read_line(fd) == kRequest) {
            present();
            send_all(fd, kAnswer);
        }
        ::close(fd);
    }
}

bool ask_to_present(const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
    ChannelAddress address;
    if (!locate(folder, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    set_timeouts(fd, timeout);
    const bool answered =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), sizeof address.addr) == 0
        && same_user(fd) && send_all(fd, kRequest) && read_line(fd) == kAnswer;
    ::close(fd);
    return answered;
}

}  // namespace vesk::shell
