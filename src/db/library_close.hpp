#pragma once

// Closing the library at exit, so that the library file is whole on its own (a copy of
// library.db alone, as a backup takes it, holds everything committed) and no -wal or
// -shm file is left beside it. The close shuts every connection to new operations and
// cuts the ones under way (they end with "interrupted", undone), takes the writer as
// soon as its operation lets go and moves the log into the file, then takes every
// read connection as its read lets go and closes it, and closes the writer last: the
// last connection to close removes the log files. Only the connections already open
// are taken; none is opened. Whoever asks for a connection afterwards waits for good:
// this is for the very end of the process.

#include <chrono>
#include <memory>

namespace vesk::db {

struct Db;

class LibraryClose {
  public:
    // Starts closing `db` on a thread of its own.
    explicit LibraryClose(std::shared_ptr<Db> db);
    // Waits for the close to end (tests only: the program never waits for it).
    ~LibraryClose();
    LibraryClose(const LibraryClose&) = delete;
    LibraryClose& operator=(const LibraryClose&) = delete;

    // Whether every connection was closed within `wait`. When an operation had not
    // let go yet the close goes on without us.
    bool wait_for(std::chrono::milliseconds wait);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// Closes the library and waits at most `wait` for it; whatever is still under way then
// goes on closing while the process ends. True when the close was done in time.
bool close_library_db(std::shared_ptr<Db> db, std::chrono::milliseconds wait);

}  // namespace vesk::db
