#include "db/library_close.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "db/library_db.hpp"

namespace vesk::db {

struct LibraryClose::State {
    std::shared_ptr<Db> db;
    std::thread thread;
    std::mutex mu;  // guards done
    std::condition_variable changed;
    bool done = false;

    void run() {
        // Nothing starts any more, and what runs is cut: it lets go in a moment.
        db->writer.close();
        db->reader.close();
        Connection& writer = db->writer.wait_closed();
        writer.rollback();  // a cut operation has undone its own; this is for certain
        // The file gets what the log holds even if a read outlasts the wait (passive:
        // a read still under way must not hold the close up here).
        (void)writer.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
        db->reader.wait_closed([](Connection& reader) { Connection closed = std::move(reader); });
        // Last, and able to write: its close moves what is left and removes the log files.
        (void)writer.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        { Connection closed = std::move(writer); }
        std::lock_guard lock(mu);
        done = true;
        changed.notify_all();
    }
};

LibraryClose::LibraryClose(std::shared_ptr<Db> db) : state_(std::make_shared<State>()) {
    state_->db = std::move(db);
    state_->thread = std::thread([s = state_] { s->run(); });
}

LibraryClose::~LibraryClose() {
    if (state_->thread.joinable())
        state_->thread.join();
}

bool LibraryClose::wait_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(state_->mu);
    return state_->changed.wait_for(lock, wait, [&] { return state_->done; });
}

bool close_library_db(std::shared_ptr<Db> db, std::chrono::milliseconds wait) {
    // Kept for good (where leak checkers see it): its end would wait for an operation
    // that may never let go.
    static std::mutex kept_mu;
    static std::vector<std::unique_ptr<LibraryClose>>* kept =
        new std::vector<std::unique_ptr<LibraryClose>>;
    LibraryClose* close = nullptr;
    {
        std::lock_guard lock(kept_mu);
        close = kept->emplace_back(std::make_unique<LibraryClose>(std::move(db))).get();
    }
    if (!close->wait_for(wait))
        return false;
    // Done: its thread ends in a moment and is joined, not left behind.
    std::unique_ptr<LibraryClose> ended;
    {
        std::lock_guard lock(kept_mu);
        for (auto it = kept->begin(); it != kept->end(); ++it) {
            if (it->get() == close) {
                ended = std::move(*it);
                kept->erase(it);
                break;
            }
        }
    }
    return true;  // `ended` joins its thread here
}

}  // namespace vesk::db
