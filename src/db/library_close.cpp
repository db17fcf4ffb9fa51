#include "db/library_close.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "db/library_db.hpp"

namespace vesk::db {

struct LibraryClose::State {
    std::shared_ptr<Db> db;
    std::thread thread;
    std::mutex mu;  // guards done and undo
    std::condition_variable changed;
    bool done = false;
    bool undo = false;
    // The connections taken, each emptied of its SQLite handle.
    std::optional<ConnectionLock> writer;
    std::vector<ConnectionLock> readers;

    void run() {
        writer.emplace(db->writer.lock());
        // The file gets what the log holds even if a read then outlasts the wait.
        (void)(*writer)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        // Taking as many read connections as the pool may hold takes each one it has.
        readers.push_back(db->reader.lock_background());
        for (std::size_t i = 0; i < db->reader.capacity(); ++i)
            readers.push_back(db->reader.lock());
        for (ConnectionLock& r : readers) {
            Connection closed = std::move(*r);
        }
        // Last, and able to write: its close moves what is left and removes the log files.
        (void)(*writer)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        { Connection closed = std::move(**writer); }
        std::unique_lock lock(mu);
        done = true;
        changed.notify_all();
        // A connection's lock is given back by the thread that took it, so the taken
        // connections stay here until the close is undone (never, in the program).
        changed.wait(lock, [&] { return undo; });
        readers.clear();
        writer.reset();
    }
};

LibraryClose::LibraryClose(std::shared_ptr<Db> db) : state_(std::make_shared<State>()) {
    state_->db = std::move(db);
    state_->thread = std::thread([s = state_] { s->run(); });
}

LibraryClose::~LibraryClose() {
    {
        std::lock_guard lock(state_->mu);
        state_->undo = true;
        state_->changed.notify_all();
    }
    if (state_->thread.joinable())
        state_->thread.join();
}

bool LibraryClose::wait_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, wait, [&] { return state_->done; });
}

bool close_library_db(std::shared_ptr<Db> db, std::chrono::milliseconds wait) {
    // Never undone: the connections stay taken until the process ends (kept where
    // leak checkers see them).
    static std::mutex kept_mu;
    static std::vector<std::unique_ptr<LibraryClose>>* kept =
        new std::vector<std::unique_ptr<LibraryClose>>;
    LibraryClose* close = nullptr;
    {
        std::lock_guard lock(kept_mu);
        close = kept->emplace_back(std::make_unique<LibraryClose>(std::move(db))).get();
    }
    return close->wait_for(wait);
}

}  // namespace vesk::db
