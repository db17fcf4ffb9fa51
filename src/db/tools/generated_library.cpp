// The generated libraries of the tests, each made once per build so that each test
// process opens a copy instead of filling its rows again.
//
//   generated_library DIR   writes DIR/previous.db (the library in the previous shape)
//                           and DIR/library.db (the same file after the program's open
//                           moved its waveforms and rolls out of the rows), for the
//                           list-query comparison tests
//   generated_library --million-rows DIR
//                           writes DIR/library.db: source 1 with samples 100 to
//                           1,000,099 and collection 5, for the test of calls on every
//                           row (filling it takes a minute under the thread sanitizer)
//
// In the comparison library, unique names (the number at the end), with case, digit runs
// and accents that the name order must get right; folders and packs repeat. Two rows in
// three have a waveform, the others a roll.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "db/library_db.hpp"
#include "db/previous_shape.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vesk::db;

constexpr const char* kRows = R"(
    BEGIN;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 7)
    INSERT INTO sources (id, path, name, added_at)
        SELECT i, '/lib/' || i, 'Pack ' || i, 1 FROM n;
    UPDATE sources SET hidden = 1 WHERE id = 7;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000),
    w(k, word) AS (VALUES (0, 'kick'), (1, 'Kick'), (2, 'snare'), (3, 'dark pad'),
        (4, 'Dark bass'), (5, 'hat'), (6, 'clap'), (7, 'vox'), (8, 'riser'),
        (9, 'Éclat'), (10, 'perc'), (11, 'chord'), (12, 'darker lead'), (13, 'tom'),
        (14, 'shaker'), (15, 'arp'), (16, 'pluck'), (17, 'keys'), (18, 'fx'), (19, 'bell'))
    INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at, kind,
        bpm, duration, favorite, category, status, key_pc, key_mode, created, channels,
        play_count, last_played, peaks, roll)
    SELECT i, 1 + i % 7, '/lib/' || (1 + i % 7) || '/' || i || '.wav',
        CASE i % 5 WHEN 0 THEN '' WHEN 1 THEN 'Drums/Hits' WHEN 2 THEN 'Drums/hits 2'
            WHEN 3 THEN 'Loops/' || (i % 11) ELSE 'Synth' END,
        (SELECT word FROM w WHERE k = i % 20) || ' ' || printf('%0' || (1 + i % 3) || 'd', i % 250)
            || ' v' || i,
        CASE i % 4 WHEN 3 THEN 'aif' ELSE 'wav' END, 1, 1, 1000 + i % 977, i % 3,
        CASE WHEN i % 4 = 0 THEN NULL ELSE 60 + (i * 7) % 120 END,
        0.1 + (i % 400) / 10.0, (i % 17 = 0), CASE i % 3 WHEN 0 THEN 'Drums' WHEN 1 THEN 'Tonal' ELSE 'Vocal' END,
        1, CASE WHEN i % 6 = 0 THEN NULL ELSE i % 12 END, i % 2,
        CASE WHEN i % 7 = 0 THEN NULL ELSE 1000 + i % 333 END, 1 + i % 2,
        i % 9, CASE WHEN i % 5 = 0 THEN NULL ELSE 2000 + i % 97 END, CASE WHEN i % 3 != 0 THEN CAST(printf('%032d', i) AS BLOB) END,
        CASE WHEN i % 3 = 0 THEN CAST(printf('%012d', i) AS BLOB) END
    FROM n;
    UPDATE samples SET dir_key = natsort_key(dir), name_key = natsort_key(name);
    INSERT INTO samples_fts (rowid, text)
        SELECT id, name || ' ' || dir || ' ' || category || ' pack ' || source_id FROM samples;
    COMMIT;
    ANALYZE;)";

// One statement brings every row with its sort keys, in the order of every index (the
// paths are numbered to a fixed width): the insert trigger writes no row twice, and each
// index only grows at its end.
constexpr const char* kMillionRows =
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
    std::fprintf(stderr, "generated_library: %s\n", what.c_str());
    return false;
}

// A file made under a temporary name, closed (its log checkpointed into it), takes its
// own name.
bool finish(const fs::path& part, const fs::path& name) {
    if (fs::exists(part.string() + "-wal") && fs::file_size(part.string() + "-wal") != 0)
        return fail(part.string() + " kept a write-ahead log");
    std::error_code ec;
    fs::rename(part, name, ec);
    if (ec)
        return fail("rename: " + ec.message());
    return true;
}

// Both files under temporary names in `dir`, each closed (its log checkpointed into
// it) before the next step reads it.
bool make(const fs::path& dir) {
    const fs::path library = dir / "library.db.part";
    const fs::path previous = dir / "previous.db.part";
    {
        auto old = Connection::open(library);
        if (!old)
            return fail(old.error().message);
        if (auto configured = configure_connection(*old); !configured)
            return fail(configured.error().message);
        if (auto made = old->execute_batch(std::string(testing::kPreviousShape) + kRows); !made)
            return fail(made.error().message);
    }
    std::error_code ec;
    fs::copy_file(library, previous, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return fail("copy: " + ec.message());
    {
        auto db = open_library_db(library);
        if (!db)
            return fail(db.error().message);
        auto rolls = (*db)->reader.lock()->query_row("SELECT count(*) FROM sample_rolls", {},
                                                     [](const Row& row) { return row.integer(0); });
        if (!rolls || *rolls != 33333)
            return fail("the open moved no rolls out of the rows");
    }
    return finish(previous, dir / "previous.db") && finish(library, dir / "library.db");
}

bool make_million_rows(const fs::path& dir) {
    const fs::path library = dir / "library.db.part";
    {
        auto db = open_library_db(library);
        if (!db)
            return fail(db.error().message);
        if (auto made = (*db)->writer.lock()->execute_batch(kMillionRows); !made)
            return fail(made.error().message);
    }
    return finish(library, dir / "library.db");
}

}  // namespace

int main(int argc, char** argv) {
    const bool million = argc == 3 && std::string(argv[1]) == "--million-rows";
    if (argc != 2 && !million) {
        std::fprintf(stderr, "usage: generated_library [--million-rows] DIR\n");
        return 2;
    }
    const fs::path dir = argv[argc - 1];
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const char* name : {"library.db", "previous.db", "library.db.part", "previous.db.part"})
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(dir / (std::string(name) + suffix), ec);
    return (million ? make_million_rows(dir) : make(dir)) ? 0 : 1;
}
