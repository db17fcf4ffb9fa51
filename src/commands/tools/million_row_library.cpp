// The million-row library of the command tests, made once per build so that the test
// that calls on every row copies a file instead of filling a million rows again in its
// own process (a minute under the thread sanitizer).
//
//   million_row_library DIR   writes DIR/library.db: source 1 with samples 100 to
//                             1,000,099, each with its sort keys, and collection 5

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/library_db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk::db;

// One statement brings every row with its sort keys, in the order of every index: the
// insert trigger writes no row twice.
constexpr const char* kRows =
    "BEGIN;"
    "INSERT INTO sources (id, path, name, added_at) VALUES (1, '/lib', 'Lib', 1);"
    "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 1000099)"
    " INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at,"
    " dir_key, name_key)"
    " SELECT i, 1, printf('/lib/x%07d', i), 'X', 'x' || i, 'wav', 1, 1, 1,"
    " natsort_key('X'), natsort_key('x' || i) FROM n;"
    "INSERT INTO collections (id, name, color, created_at) VALUES (5, 'all', 'red', 1);"
    "COMMIT;";

bool fail(const std::string& what) {
    std::fprintf(stderr, "million_row_library: %s\n", what.c_str());
    return false;
}

// Under a temporary name, closed (its log checkpointed into it) before it is renamed.
bool make(const fs::path& dir) {
    const fs::path part = dir / "library.db.part";
    {
        auto db = open_library_db(part);
        if (!db)
            return fail(db.error().message);
        if (auto made = (*db)->writer.lock()->execute_batch(kRows); !made)
            return fail(made.error().message);
    }
    if (fs::exists(part.string() + "-wal") && fs::file_size(part.string() + "-wal") != 0)
        return fail(part.string() + " kept a write-ahead log");
    std::error_code ec;
    fs::rename(part, dir / "library.db", ec);
    if (ec)
        return fail("rename: " + ec.message());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: million_row_library DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char* name : {"library.db", "library.db.part"})
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(dir / (std::string(name) + suffix), ec);
    return make(dir) ? 0 : 1;
}
