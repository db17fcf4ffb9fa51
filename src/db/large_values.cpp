/*
 * Writes the three optional values of a sample to three side tables, through one helper and a pair
 * of statements per table. No transaction is opened here. An error returns at once and leaves the
 * earlier tables' changes for the caller's transaction to undo.
 */
#include "db/large_values.hpp"

#include "db/connection.hpp"

namespace vesk::db {

namespace {

struct ValueTable {
    std::string_view upsert;
    std::string_view remove;
};

constexpr ValueTable kWaveforms = {
    "INSERT INTO sample_waveforms (sample_id, peaks) VALUES (?1, ?2) ON CONFLICT (sample_id) "
    "DO UPDATE SET peaks = excluded.peaks",
    "DELETE FROM sample_waveforms WHERE sample_id = ?1"};
constexpr ValueTable kFeatures = {
    "INSERT INTO sample_features (sample_id, features) VALUES (?1, ?2) ON CONFLICT (sample_id) "
    "DO UPDATE SET features = excluded.features",
    "DELETE FROM sample_features WHERE sample_id = ?1"};
constexpr ValueTable kRolls = {
    "INSERT INTO sample_rolls (sample_id, roll) VALUES (?1, ?2) ON CONFLICT (sample_id) "
    "DO UPDATE SET roll = excluded.roll",
    "DELETE FROM sample_rolls WHERE sample_id = ?1"};

base::Result<void> store_one(Connection& writer, const ValueTable& table, std::int64_t id,
                             const std::optional<Blob>& value) {
    // Only a missing value deletes; an empty blob still gets a row. Deleting where no row exists
    // changes nothing and is no error, so storing a missing value twice is fine.
    if (!value) {
        VESK_TRY_ASSIGN(CachedStatement remove, writer.prepare_cached(table.remove));
        VESK_TRY(remove->execute({sql_int(id)}));
        return {};
    }
    VESK_TRY_ASSIGN(CachedStatement upsert, writer.prepare_cached(table.upsert));
    VESK_TRY(upsert->execute({sql_int(id), SqlValue(*value)}));
    return {};
}

}  // namespace

base::Result<void> store_large_values(Connection& writer, std::int64_t id,
                                      const LargeValues& values) {
    VESK_TRY(store_one(writer, kWaveforms, id, values.peaks));
    VESK_TRY(store_one(writer, kFeatures, id, values.features));
    return store_one(writer, kRolls, id, values.roll);
}

}  // namespace vesk::db
