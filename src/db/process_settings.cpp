/*
 * Turns off SQLite's memory counting through one process-wide call and turns its result code into
 * a Result, with the diagnostic written at most once.
 */
#include "db/process_settings.hpp"

#include <mutex>
#include <string>

#include <sqlite3.h>

#include "base/diagnostics.hpp"

namespace vesk::db {

namespace {

int apply_once() {
    // sqlite3_config answers SQLITE_MISUSE once SQLite is initialized.
    const int rc = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    if (rc != SQLITE_OK)
        base::diag("SQLite's memory statistics stay on, as it was started before the library: ",
                   sqlite3_errstr(rc));
    return rc;
}

}  // namespace

base::Result<void> apply_process_settings() {
    static const int rc = apply_once();  // thread-safe, run once
    if (rc != SQLITE_OK)
        return base::fail(std::string("SQLite settings: ") + sqlite3_errstr(rc));
    return {};
}

}  // namespace vesk::db
