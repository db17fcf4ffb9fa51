/*
 * Scores a full-text hit inside SQLite and registers the function that does so on a connection.
 * Figures that depend only on the query are worked out at a statement's first hit and kept in fts5
 * auxiliary data for the later ones. Each hit then counts its phrase matches, takes its token
 * count from the record passed in or else from fts5, and sums one term per phrase.
 */
#include "db/hit_rank.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <sqlite3.h>

#include "db/connection.hpp"

namespace vesk::db {

namespace {

// What every hit of one statement shares: the inverse document frequency of each
// phrase and the mean token count of the table, found as bm25() finds them.
struct QueryData {
    std::vector<double> idf;
    std::vector<double> freq;  // per hit, reset for each
    double avgdl = 0;
};

int count_hit(const Fts5ExtensionApi*, Fts5Context*, void* user) {
    ++*static_cast<sqlite3_int64*>(user);
    return SQLITE_OK;
}

void delete_query_data(void* p) {
    delete static_cast<QueryData*>(p);
}

// Finding the weights runs a query over the table for each phrase, so the result is kept with the
// statement. fts5 owns it and frees it through delete_query_data; callers only borrow the pointer.
int query_data(const Fts5ExtensionApi* api, Fts5Context* fts, QueryData** out) {
    if (auto* kept = static_cast<QueryData*>(api->xGetAuxdata(fts, 0))) {
        *out = kept;
        return SQLITE_OK;
    }
    auto data = std::make_unique<QueryData>();
    const auto phrases = static_cast<std::size_t>(api->xPhraseCount(fts));
    data->idf.assign(phrases, 0.0);
    data->freq.assign(phrases, 0.0);
    sqlite3_int64 rows = 0, tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc == SQLITE_OK)
        data->avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
    for (std::size_t i = 0; rc == SQLITE_OK && i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, static_cast<int>(i), &hits, count_hit);
        if (rc == SQLITE_OK) {
            // A phrase in more than half of the rows would weigh less than
            // nothing; it gets a tiny weight instead.
            double idf = std::log((static_cast<double>(rows - hits) + 0.5)
                                  / (static_cast<double>(hits) + 0.5));
            // With 10 rows, 2 hits give log(8.5 / 2.5), about 1.22, while 5 hits give log(1) = 0
            // and take the floor.
            if (idf <= 0.0)
                idf = 1e-6;
            data->idf[i] = idf;
        }
    }
    if (rc != SQLITE_OK)
        return rc;
    // fts5 owns the pointer from the next call on, so the unique_ptr must let go first or the data
    // would be freed twice.
    QueryData* raw = data.release();
    rc = api->xSetAuxdata(fts, raw, delete_query_data);  // frees it on failure too
    *out = rc == SQLITE_OK ? raw : nullptr;
    return rc;
}

// The token count of a one-column row from its size record: one varint that
// fills the record exactly. None for anything else.
bool read_size_record(std::span<const std::uint8_t> record, int* tokens) {
    std::uint64_t value = 0;
    std::size_t i = 0;
    // Seven bits per byte, high part first, with the top bit set when another byte follows: 82 2E
    // is 2 * 128 + 46 = 302 tokens.
    for (; i < record.size() && i < 5; ++i) {
        value = (value << 7) | (record[i] & 0x7f);
        if ((record[i] & 0x80) == 0)
            break;
    }
    // The first test catches an empty record or one that ends too early, such as FF; the second
    // catches bytes after the varint, such as 02 02.
    if (i >= record.size() || i + 1 != record.size() || value > 0x7fffffff)
        return false;
    *tokens = static_cast<int>(value);
    return true;
}

int token_count(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_value* size_record,
                int* tokens) {
    // With several columns the record holds a varint for each, so the total is asked of fts5
    // instead.
    if (api->xColumnCount(fts) == 1 && sqlite3_value_type(size_record) == SQLITE_BLOB) {
        const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(size_record));
        const auto n = static_cast<std::size_t>(sqlite3_value_bytes(size_record));
        if (bytes != nullptr && read_size_record({bytes, n}, tokens))
            return SQLITE_OK;
    }
    return api->xColumnSize(fts, -1, tokens);
}

// bm25() with every column weighing 1, step for step, so that the result is the
// same double.
void hit_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
              sqlite3_value** argv) {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    if (argc != 1) {
        sqlite3_result_error(context, "hit_rank takes the size record of the row", -1);
        return;
    }
    QueryData* data = nullptr;
    int rc = query_data(api, fts, &data);
    int instances = 0;
    if (rc == SQLITE_OK) {
        // The counts are shared by the statement's hits; without the reset, those of earlier rows
        // would add to this one.
        std::fill(data->freq.begin(), data->freq.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0, column = 0, offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        if (rc == SQLITE_OK)
            data->freq[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int tokens = 0;
    if (rc == SQLITE_OK)
        rc = token_count(api, fts, argv[0], &tokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double D = static_cast<double>(tokens);
    double score = 0.0;
    // A phrase found once in a row of average length gives 2.2 / 2.2, its plain idf; found twice,
    // 4.4 / 3.2 = 1.375 times that. Regrouping the arithmetic could change the last bit.
    for (std::size_t i = 0; i < data->idf.size(); ++i) {
        score +=
            data->idf[i]
            * ((data->freq[i] * (k1 + 1.0)) / (data->freq[i] + k1 * (1 - b + b * D / data->avgdl)));
    }
    sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

base::Result<void> register_hit_rank(Connection& connection) {
    sqlite3* db = connection.handle();
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        // fts5 hands out its API through a pointer bound under exactly this type name; stepping
        // the statement fills in api.
        sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        rc = sqlite3_step(stmt);
        rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_OK)
        return base::fail(sqlite_error(db));
    if (api == nullptr || api->iVersion < 2)
        return base::fail("the SQLite library has no usable full-text module");
    if (api->xCreateFunction(api, "hit_rank", nullptr, hit_rank, nullptr) != SQLITE_OK)
        return base::fail(sqlite_error(db));
    return {};
}

}  // namespace vesk::db
