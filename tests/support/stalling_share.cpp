/*
 * Mounts a read-only FUSE pass-through from a Python child process, so that a test can stall or
 * slow file requests at will. start() writes the script, forks and returns once the mount shows
 * up. After that the two sides talk through the control directory: the setters put files there
 * that the script polls, and the script keeps a marker there for each waiting read, which
 * held_reads() counts. Destruction lets held requests go before it unmounts and reaps the child.
 */
#include "test_support/stalling_share.hpp"

#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/tools.hpp"

namespace vesk::test {
namespace {

// Pass-through of ROOT at MOUNT; files in CONTROL hold requests while they exist:
// "opens", "stats", and "reads" (holding the byte offset past which reads wait); while
// "delay" exists, every read first waits the seconds it holds.
// Every request runs on a thread of its own, so a held one holds only itself.
constexpr const char* kScript = R"PY(
import errno, os, sys, time
from fusepy import FUSE, FuseOSError, Operations

root, control = sys.argv[1], sys.argv[3]

def held(name):
    return os.path.exists(os.path.join(control, name))

def wait_while(name, extra=lambda: True):
    while held(name) and extra():
        time.sleep(0.01)

class Share(Operations):
    def full(self, path):
        return os.path.join(root, path.lstrip('/'))

    def getattr(self, path, fh=None):
        if path != '/':
            wait_while('stats')
        try:
            st = os.lstat(self.full(path))
        except OSError as e:
            raise FuseOSError(e.errno)
        keys = ('st_atime', 'st_ctime', 'st_gid', 'st_mode', 'st_mtime', 'st_nlink',
                'st_size', 'st_uid')
        out = {k: getattr(st, k) for k in keys}
        out['st_mtime'] = st.st_mtime_ns / 1e9
        return out

    def readdir(self, path, fh):
        return ['.', '..'] + os.listdir(self.full(path))

    def open(self, path, flags):
        wait_while('opens')
        return os.open(self.full(path), flags)

    def read(self, path, size, offset, fh):
        try:
            with open(os.path.join(control, 'delay')) as f:
                time.sleep(float(f.read() or '0'))
        except (OSError, ValueError):
            pass
        def past():
            try:
                with open(os.path.join(control, 'reads')) as f:
                    return offset + size > int(f.read() or '0')
            except (OSError, ValueError):
                return False
        if held('reads') and past():
            marker = os.path.join(control, 'held', '%d-%d' % (fh, offset))
            open(marker, 'w').close()
            wait_while('reads', past)
            os.remove(marker)
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        os.close(fh)

    def statfs(self, path):
        st = os.statvfs(root)
        return {k: getattr(st, k) for k in ('f_bavail', 'f_bfree', 'f_blocks', 'f_bsize',
                'f_favail', 'f_ffree', 'f_files', 'f_flag', 'f_frsize', 'f_namemax')}

FUSE(Share(), sys.argv[2], foreground=True, nothreads=False, direct_io=True, ro=True)
)PY";

// The spaces around the path make it match a whole field of the mount table, so /t/a is not found
// in a line for /t/ab.
bool mounted(const std::filesystem::path& mount) {
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + mount.string() + " ") != std::string::npos)
            return true;
    return false;
}

}  // namespace

std::unique_ptr<StallingShare> StallingShare::start(const std::filesystem::path& root,
                                                    const std::filesystem::path& mount) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0
        || run_program("/usr/bin/python3", {"-c", "import fusepy"}).exit_code != 0)
        return nullptr;
    std::unique_ptr<StallingShare> share(new StallingShare());
    share->mount_ = mount;
    // A mount at /t/share gets /t/share.control, outside the mount, so the control files do not
    // pass through the requests they hold.
    share->control_ = mount.parent_path() / (mount.filename().string() + ".control");
    std::filesystem::create_directories(mount);
    std::filesystem::create_directories(share->control_ / "held");
    const std::filesystem::path script =
        share->control_.parent_path() / (mount.filename().string() + ".py");
    std::ofstream(script) << kScript;
    share->pid_ = ::fork();
    if (share->pid_ == 0) {
        ::execl("/usr/bin/python3", "python3", script.c_str(), root.c_str(), mount.c_str(),
                share->control_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (share->pid_ < 0)
        return nullptr;
    // The child stays in the foreground and sends no ready signal, so the mount table is polled,
    // for up to 1000 times 10 ms, or 10 s.
    for (int i = 0; i < 1000 && !mounted(mount); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!mounted(mount))
        return nullptr;  // the destructor ends the child
    return share;
}

StallingShare::~StallingShare() {
    answer();
    // pid_ is -1 after a failed fork, and kill(-1) would signal every process it may reach.
    if (pid_ > 0) {
        // Unmounted, the file system ends on its own.
        (void)run_program("fusermount3", {"-u", "-z", mount_.string()});
        for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Once the loop has reaped the child, kill normally fails and the blocking wait is
        // skipped; it serves a child still alive after about 5 s.
        if (::kill(pid_, SIGKILL) == 0)
            ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(control_, ec);
}

// The rename replaces the file in one step, so the script never reads a half-written number; an
// empty "reads" would count as 0 and hold reads from the start.
void StallingShare::set(const std::string& name, const std::string& value) {
    const auto temp = control_ / (name + ".new");
    std::ofstream(temp) << value;
    std::filesystem::rename(temp, control_ / name);
}

std::size_t StallingShare::held_reads() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(control_ / "held", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

void StallingShare::hold_opens() {
    set("opens", "");
}

// A read waits when its end lies past `bytes`: with 4096, a 4096-byte read at offset 0 passes and
// the same read at offset 4096 waits.
void StallingShare::hold_reads_after(std::uint64_t bytes) {
    set("reads", std::to_string(bytes));
}

void StallingShare::slow_reads(double seconds) {
    set("delay", std::to_string(seconds));
}

// The root is exempt, so the mount point itself can still be examined.
void StallingShare::hold_stats() {
    set("stats", "");
}

// Waiting requests notice the missing files at their next 10 ms poll. A read already sleeping for
// "delay" finishes that sleep first.
void StallingShare::answer() {
    std::error_code ec;
    for (const char* name : {"opens", "reads", "stats", "delay"})
        std::filesystem::remove(control_ / name, ec);
}

}  // namespace vesk::test
