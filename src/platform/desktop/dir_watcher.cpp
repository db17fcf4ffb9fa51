/*
 * Watches a folder tree and hands batches of changed paths to a callback. A worker thread loops in
 * run(): it checks that the root is still the same folder, gathers inotify events or compares tree
 * snapshots, and delivers the paths once the debounce time has passed. Polling takes over when it
 * is forced, when the file system doesn't report events or when the watches run out. watch() arms
 * the tree on the caller's thread before it starts the worker; after that the tables belong to the
 * worker, and stop() reaches it through the wake descriptor.
 */
#include "platform/desktop/dir_watcher.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/spawn.hpp"
#include "platform/desktop/file_system_events.hpp"
#include "platform/desktop/tree_snapshot.hpp"

namespace vesk::platform::desktop {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// IN_ONLYDIR makes the kernel refuse a path that stopped being a folder after it was checked;
// add_tree then skips it quietly as ENOTDIR.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE
                                        | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF
                                        | IN_MOVE_SELF | IN_ONLYDIR;

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Device and inode together identify a folder whatever path leads to it, so a different folder put
// at the root's path is noticed. The ordering is needed for use as a map key.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
    friend auto operator<=>(const Identity&, const Identity&) = default;
};

// stat follows links, so a link to a folder gives the identity of its target. Anything missing,
// unreachable or not a folder gives none.
std::optional<Identity> folder_identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Whole components: /a/bc is not under /a/b.
bool is_at_or_under(const fs::path& path, const fs::path& folder) {
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return f == folder.end();
}

}  // namespace

struct DirWatcher::Impl {
    WatchCallback callback;
    WatchOptions options;
    int wake_fd = -1;
    int inotify_fd = -1;

    fs::path root;
    std::optional<Identity> armed;  // the root folder being watched; none while it's gone
    int root_wd = -1;
    // Atomic because polling() may be called from another thread while the worker changes over.
    std::atomic<bool> polling{false};

    std::unordered_map<int, fs::path> folders;  // watch descriptor -> folder
    std::unordered_map<int, Identity> identities;
    std::map<Identity, int> watched;  // each folder once, however many links lead to it
    TreeSnapshot snapshot;

    // Paths in the order they were first reported; pending_set keeps a path from entering the same
    // batch twice.
    std::vector<fs::path> pending;
    std::unordered_set<std::string> pending_set;
    std::optional<SteadyClock::time_point> deadline;
    std::vector<base::Error> errors;

    SteadyClock::time_point next_root_check;
    SteadyClock::time_point next_poll;

    std::mutex stop_mu;  // guards stopped
    bool stopped = false;
    std::thread thread;

    ~Impl() {
        close_inotify();
        if (wake_fd >= 0)
            ::close(wake_fd);
    }

    // Closing the descriptor drops its watches in the kernel, so the tables that refer to them
    // must be emptied at the same time.
    void close_inotify() {
        if (inotify_fd >= 0)
            ::close(inotify_fd);
        inotify_fd = -1;
        folders.clear();
        identities.clear();
        watched.clear();
        root_wd = -1;
    }

    void report(const fs::path& path) {
        if (pending_set.insert(path.string()).second)
            pending.push_back(path);
        // Only the first report of a batch sets the deadline, so constant changes can't postpone
        // delivery for ever. With a debounce of 200 ms, reports at 0 and 150 ms both become due at
        // 200 ms.
        if (!deadline)
            deadline = SteadyClock::now() + options.debounce;
    }

    // Watches `top` and every folder below it not watched yet. False when the watches
    // ran out; other failures skip that folder and are reported.
    bool add_tree(const fs::path& top) {
        std::vector<fs::path> stack{top};
        while (!stack.empty()) {
            fs::path folder = std::move(stack.back());
            stack.pop_back();
            const auto id = folder_identity(folder);
            // The second test also ends link loops: a link back to a parent folder has an identity
            // that is already watched.
            if (!id || watched.contains(*id))
                continue;
            // A limit of 0 sets no limit here. With a limit of 2, the third folder gives false and
            // the caller goes over to polling.
            if (options.watch_limit != 0 && watched.size() >= options.watch_limit)
                return false;
            const int wd = ::inotify_add_watch(inotify_fd, folder.c_str(), kFolderEvents);
            if (wd < 0) {
                // For inotify_add_watch, ENOSPC means that the user's watch limit is reached, not
                // that the disk is full.
                if (errno == ENOSPC)
                    return false;
                if (errno != ENOENT && errno != ENOTDIR)
                    errors.emplace_back("cannot watch " + folder.string() + ": "
                                        + error_text(errno));
                continue;
            }
            folders[wd] = folder;
            identities[wd] = *id;
            watched[*id] = wd;
            if (folder == root)
                root_wd = wd;
            // The folder is listed only after its watch is in place, so a sub-folder made
            // meanwhile shows up in the listing, in an event or in both.
            DIR* dir = ::opendir(folder.c_str());
            if (dir == nullptr)
                continue;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                // Links and entries of unknown type may lead to folders; folder_identity sorts out
                // the others when they come off the stack.
                if (entry->d_type == DT_DIR || entry->d_type == DT_LNK
                    || entry->d_type == DT_UNKNOWN)
                    stack.push_back(folder / std::string(name));
            }
            ::closedir(dir);
        }
        return true;
    }

    void forget(int wd) {
        if (auto it = identities.find(wd); it != identities.end()) {
            // The identity may already belong to a newer watch, whose entry has to stay.
            if (auto w = watched.find(it->second); w != watched.end() && w->second == wd)
                watched.erase(w);
            identities.erase(it);
        }
        folders.erase(wd);
        if (wd == root_wd)
            root_wd = -1;
    }

    // A folder moved out of the tree (or elsewhere in it) keeps its watches on the
    // moved folders; they would report under the old names.
    void forget_tree(const fs::path& top) {
        // Collected first because forget() erases from `folders`, which would upset a loop still
        // walking it.
        std::vector<int> gone;
        for (const auto& [wd, folder] : folders)
            if (is_at_or_under(folder, top))
                gone.push_back(wd);
        for (int wd : gone) {
            ::inotify_rm_watch(inotify_fd, wd);
            forget(wd);
        }
    }

    void start_polling() {
        close_inotify();
        polling.store(true);
        // This snapshot is the baseline: poll_tree reports only what differs from it.
        snapshot = take_snapshot(root);
        next_poll = SteadyClock::now() + options.poll_interval;
    }

    // Drops every watch and watches the root afresh, with events where the file system
    // sends them and the watches last, else by polling.
    void arm() {
        close_inotify();
        snapshot.clear();
        armed = folder_identity(root);
        if (!armed)
            return;
        if (!options.force_polling && reports_change_events(root)) {
            inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            // If the watches run out halfway, start_polling below closes the descriptor and drops
            // those already added.
            if (inotify_fd >= 0 && add_tree(root)) {
                polling.store(false);
                return;
            }
        }
        start_polling();
    }

    void check_root() {
        const auto now_id = folder_identity(root);
        // Nothing to do when the root is still missing, or is the same folder and is covered by
        // polling or a live watch. The same identity without a root watch still needs arming
        // again.
        if (now_id == armed && (!armed || polling.load() || root_wd >= 0))
            return;
        report(root);
        arm();
    }

    void poll_tree() {
        TreeSnapshot now = take_snapshot(root);
        for (auto& path : snapshot_changes(snapshot, now))
            report(path);
        snapshot = std::move(now);
    }

    // True when the events call for a fresh start (a lost queue).
    bool handle(const inotify_event& event, bool& check_root_now) {
        // The kernel has dropped events, so nobody can tell which folders changed. The root is
        // reported as a whole and the tree is watched afresh.
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            report(root);
            return true;
        }
        const auto it = folders.find(event.wd);
        if (it == folders.end())
            return false;  // a watch already dropped
        const fs::path folder = it->second;
        // Events about an entry inside the folder carry its name, padded with zero bytes that the
        // string conversion leaves off. Without a name, the event is about the folder itself.
        const fs::path path = event.len > 0 ? folder / std::string(event.name) : folder;
        if ((event.mask & IN_IGNORED) != 0) {
            // Read before forget(), which resets root_wd.
            const bool was_root = event.wd == root_wd;
            forget(event.wd);
            if (was_root) {
                report(root);
                // Only noted here: check_root may call arm(), which closes the descriptor that
                // read_events is still working through.
                check_root_now = true;
            }
            return false;
        }
        if ((event.mask & IN_UNMOUNT) != 0) {
            // Never a report of the folder itself: its files are not gone, only out of
            // reach, and a look at the root finds out which.
            report(root);
            check_root_now = true;
            return false;
        }
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            if (event.wd == root_wd) {
                report(root);
                check_root_now = true;
            }
            return false;  // a sub-folder's own parent reports it
        }
        if ((event.mask & IN_ISDIR) != 0) {
            if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
                // Walks the whole new folder, since sub-folders may have been made in it before it
                // had a watch.
                if (!add_tree(path)) {
                    // The baseline taken next already contains this folder, so no later poll would
                    // show it as new.
                    report(path);
                    start_polling();
                    return false;
                }
            } else if ((event.mask & IN_MOVED_FROM) != 0) {
                // In a rename inside the tree this comes before IN_MOVED_TO. Were the old watches
                // kept, add_tree would find the folder already watched and skip it, leaving the
                // old path in the tables.
                forget_tree(path);
            }
        }
        report(path);
        return false;
    }

    void read_events() {
        // Aligned because the bytes are read in place as inotify_event records.
        alignas(inotify_event) char buffer[64 * 1024];
        bool rearm = false;
        bool check_root_now = false;
        while (inotify_fd >= 0 && !rearm) {
            const ssize_t got = ::read(inotify_fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EAGAIN)
                    errors.emplace_back("cannot read folder events: " + error_text(errno));
                break;
            }
            if (got == 0)
                break;
            for (const char* at = buffer; at < buffer + got && !rearm;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Records vary in length. A file named "a.txt" has its name padded to 16 bytes
                // after a 16-byte header, so the next record starts 32 bytes on.
                at += sizeof(inotify_event) + event->len;
                rearm = handle(*event, check_root_now);
                if (inotify_fd < 0)
                    break;  // gone over to polling
            }
            if (inotify_fd < 0)
                break;
        }
        // arm() looks up the root's identity itself, so a root check asked for in the same round
        // isn't needed as well.
        if (rearm)
            arm();
        else if (check_root_now)
            check_root();
    }

    void deliver() {
        // Errors don't wait for the debounce time; they go out on the next pass of the loop.
        for (auto& error : errors)
            callback(base::fail(std::move(error)));
        errors.clear();
        if (deadline && SteadyClock::now() >= *deadline) {
            // The batch is taken out and the deadline cleared before the callback runs, so later
            // reports start a new batch.
            std::vector<fs::path> batch = std::move(pending);
            pending.clear();
            pending_set.clear();
            deadline.reset();
            if (!batch.empty())
                callback(std::move(batch));
        }
    }

    void run() {
        for (;;) {
            auto now = SteadyClock::now();
            if (now >= next_root_check) {
                check_root();
                // A missing root has no watch to announce its return, so it is looked up again at
                // this interval.
                next_root_check = now + options.debounce;
            }
            if (polling.load() && armed && now >= next_poll) {
                poll_tree();
                next_poll = now + options.poll_interval;
            }
            deliver();

            now = SteadyClock::now();
            // Sleeps until whichever comes first: with a root check due in 200 ms and a batch due
            // in 50 ms, the wait is 50 ms.
            auto wake = next_root_check;
            if (polling.load() && armed)
                wake = std::min(wake, next_poll);
            if (deadline)
                wake = std::min(wake, *deadline);
            // Rounded up, so that 0.4 ms left becomes 1 ms instead of a run of zero waits. Overdue
            // times count as zero, because poll takes a negative timeout as no limit.
            const auto wait =
                std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, {})).count();
            // poll ignores negative descriptors, so the second entry does no harm while inotify is
            // closed.
            pollfd fds[2] = {{wake_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
            const int ready =
                ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(wait, INT_MAX)));
            if (ready < 0 && errno != EINTR) {
                errors.emplace_back("cannot wait for folder events: " + error_text(errno));
                // Keeps a poll that fails at once from turning the loop into a busy one.
                std::this_thread::sleep_for(options.debounce);
                continue;
            }
            // The wake counter is never read back, so it stays readable and a stop asked for
            // during a callback is still seen here. Paths still pending are not delivered.
            if (ready > 0 && (fds[0].revents & POLLIN) != 0)
                return;
            if (ready > 0 && inotify_fd >= 0 && (fds[1].revents & POLLIN) != 0)
                read_events();
        }
    }
};

DirWatcher::DirWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DirWatcher::~DirWatcher() {
    stop();
}

base::Result<std::unique_ptr<DirWatcher>> DirWatcher::create(WatchCallback callback,
                                                             WatchOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->callback = std::move(callback);
    impl->options = options;
    impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0)
        return base::fail(error_text(errno));
    return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(impl)));
}

base::Result<void> DirWatcher::watch(const fs::path& root) {
    Impl& impl = *impl_;
    if (impl.thread.joinable())
        return base::fail("already watching " + impl.root.string());
    if (!folder_identity(root))
        return base::fail(root.string() + " is not a folder");
    impl.root = root;
    impl.arm();
    // The folder can vanish between the check above and arming.
    if (!impl.armed)
        return base::fail(root.string() + " is not a folder");
    const auto now = SteadyClock::now();
    impl.next_root_check = now + impl.options.debounce;
    // When arm() chose polling, start_polling has already set this time from its own snapshot.
    if (!impl.polling.load())
        impl.next_poll = now + impl.options.poll_interval;
    // The thread holds its own share of the state, which therefore outlives the DirWatcher if a
    // callback destroys it.
    auto started = base::spawn_named("vesk-watch", [keep = impl_] { keep->run(); });
    if (!started) {
        impl.close_inotify();
        return base::fail(started.error());
    }
    impl.thread = std::move(*started);
    return {};
}

void DirWatcher::stop() {
    if (!impl_)
        return;
    {
        // The lock covers only the flag and is released before the join, so a callback that calls
        // stop() meanwhile returns at once instead of blocking the thread being joined.
        std::lock_guard lock(impl_->stop_mu);
        if (impl_->stopped)
            return;
        impl_->stopped = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(impl_->wake_fd, &one, sizeof one);
    if (impl_->thread.joinable()) {
        // True when a callback stops the watcher; a thread can't join itself.
        if (impl_->thread.get_id() == std::this_thread::get_id())
            impl_->thread.detach();  // the thread holds the state until it ends
        else
            impl_->thread.join();
    }
}

bool DirWatcher::polling() const {
    return impl_ && impl_->polling.load();
}

}  // namespace vesk::platform::desktop

namespace vesk::platform::desktop {

// The options are copied into the maker, so it can be called repeatedly, each time giving a new
// watcher that stays idle until watch() is called.
indexer::TreeWatchMaker dir_watcher_maker(WatchOptions options) {
    return [options](WatchCallback callback) -> base::Result<std::unique_ptr<indexer::TreeWatch>> {
        VESK_TRY_ASSIGN(std::unique_ptr<DirWatcher> watcher,
                        DirWatcher::create(std::move(callback), options));
        return std::unique_ptr<indexer::TreeWatch>(std::move(watcher));
    };
}

}  // namespace vesk::platform::desktop
