/*
 * Gives tests two SQL strings that belong together: a script that builds the older layout in an
 * empty file, and a select that reads samples back from it. The script has to run before rows are
 * added or the select is used. The select joins each sample to its source for the source's name
 * and online flag, so a sample without a source row yields nothing.
 */
#pragma once

// Test helper: the tables of a library file as the previous schema version wrote
// them, with the waveform, the features and the roll in the sample rows. Rows go in
// with plain SQL; the file's user_version is 2.

namespace vesk::db::testing {

// The CREATE statements have no IF NOT EXISTS, so running the script on a file that already has
// these tables fails. Only deletion is mirrored into samples_fts: a test that needs searchable
// text must insert it itself, with the sample's id as rowid. Likewise nothing here fills dir_key
// or name_key, which stay NULL unless the insert sets them. With foreign keys enforced, a source
// must exist before its samples, and deleting it removes them too.
inline constexpr const char* kPreviousShape = R"(
CREATE TABLE sources (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
    added_at INTEGER NOT NULL, online INTEGER NOT NULL DEFAULT 1,
    hidden INTEGER NOT NULL DEFAULT 0);
CREATE TABLE samples (id INTEGER PRIMARY KEY,
    source_id INTEGER NOT NULL REFERENCES sources(id) ON DELETE CASCADE,
    path TEXT NOT NULL UNIQUE, dir TEXT NOT NULL, name TEXT NOT NULL, ext TEXT NOT NULL,
    size INTEGER NOT NULL, mtime INTEGER NOT NULL, duration REAL, sample_rate INTEGER,
    channels INTEGER, bit_depth INTEGER, bpm REAL, bpm_source INTEGER NOT NULL DEFAULT 0,
    key_pc INTEGER, key_mode INTEGER, key_source INTEGER NOT NULL DEFAULT 0,
    kind INTEGER NOT NULL DEFAULT 0, category TEXT, auto_tags TEXT NOT NULL DEFAULT ',',
    user_tags TEXT NOT NULL DEFAULT ',', peak_db REAL, loudness REAL, peaks BLOB,
    status INTEGER NOT NULL DEFAULT 0, favorite INTEGER NOT NULL DEFAULT 0,
    added_at INTEGER NOT NULL, play_count INTEGER NOT NULL DEFAULT 0, last_played INTEGER,
    features BLOB, analysis_version INTEGER NOT NULL DEFAULT 0, user_bpm REAL,
    user_key_pc INTEGER, user_key_mode INTEGER, created INTEGER, beats REAL, bar_beats REAL,
    rhythm TEXT, roll BLOB, dir_key BLOB, name_key BLOB);
CREATE INDEX samples_source_dir ON samples(source_id, dir);
CREATE INDEX samples_bpm ON samples(bpm);
CREATE INDEX samples_kind_source ON samples(kind, source_id);
CREATE INDEX samples_dir_name_key ON samples(dir_key, name_key);
CREATE INDEX samples_name_key ON samples(name_key);
CREATE VIRTUAL TABLE samples_fts USING fts5(text, tokenize = 'unicode61 remove_diacritics 2',
    prefix = '2 3');
CREATE TRIGGER samples_fts_delete AFTER DELETE ON samples BEGIN
    DELETE FROM samples_fts WHERE rowid = old.id;
END;
CREATE TABLE collections (id INTEGER PRIMARY KEY, name TEXT NOT NULL, color TEXT NOT NULL,
    created_at INTEGER NOT NULL);
CREATE TABLE collection_items (
    collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
    sample_id INTEGER NOT NULL REFERENCES samples(id) ON DELETE CASCADE,
    added_at INTEGER NOT NULL, PRIMARY KEY (collection_id, sample_id));
PRAGMA user_version = 2;
)";

// The sample select of that version: its 33 columns from the rows and their source.
inline constexpr const char* kPreviousSampleSelect =
    "SELECT s.id, s.source_id, s.path, s.name, s.ext, s.dir, src.name, s.duration, "
    "s.sample_rate, s.channels, s.bit_depth, s.bpm, s.bpm_source, s.key_pc, s.key_mode, s.kind, "
    "s.category, s.auto_tags, s.user_tags, s.peak_db, s.loudness, s.peaks, s.status, s.favorite, "
    "src.online, s.play_count, s.key_source, s.created, s.added_at, s.beats, s.bar_beats, s.roll, "
    "s.rhythm FROM samples s JOIN sources src ON src.id = s.source_id";

}  // namespace vesk::db::testing
