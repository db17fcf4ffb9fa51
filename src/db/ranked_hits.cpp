#include "db/ranked_hits.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "db/connection.hpp"

namespace vesk::db {

namespace {

// SQLite orders NULL before numbers, numbers before text and text before blobs;
// text (binary collation) and blobs compare byte by byte, then by length.
enum class KeyClass { null = 0, number = 1, text = 2, blob = 3 };

struct HitView {
    double rank = 0;
    std::int64_t favorite = 0;
    KeyClass key_class = KeyClass::null;
    double key_number = 0;
    std::span<const std::uint8_t> key_bytes;
    std::int64_t id = 0;
};

struct Hit {
    double rank = 0;
    std::int64_t favorite = 0;
    KeyClass key_class = KeyClass::null;
    double key_number = 0;
    std::vector<std::uint8_t> key_bytes;
    std::int64_t id = 0;

    HitView view() const { return {rank, favorite, key_class, key_number, key_bytes, id}; }
};

int compare_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n > 0)
        if (const int c = std::memcmp(a.data(), b.data(), n); c != 0)
            return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool before(const HitView& a, const HitView& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.favorite != b.favorite)
        return a.favorite > b.favorite;
    if (a.key_class != b.key_class)
        return a.key_class < b.key_class;
    if (a.key_class == KeyClass::number && a.key_number != b.key_number)
        return a.key_number < b.key_number;
    if (a.key_class == KeyClass::text || a.key_class == KeyClass::blob)
        if (const int c = compare_bytes(a.key_bytes, b.key_bytes); c != 0)
            return c < 0;
    return a.id < b.id;
}

base::Result<HitView> read_hit(const Row& row) {
    HitView h;
    VESK_TRY_ASSIGN(h.id, row.integer(0));
    VESK_TRY_ASSIGN(h.rank, row.real(1));
    VESK_TRY_ASSIGN(h.favorite, row.integer(2));
    switch (row.type(3)) {
        case ColumnType::null:
            break;
        case ColumnType::integer:
        case ColumnType::real: {
            h.key_class = KeyClass::number;
            VESK_TRY_ASSIGN(h.key_number, row.real(3));
            break;
        }
        case ColumnType::text:
            h.key_class = KeyClass::text;
            h.key_bytes = row.bytes(3);
            break;
        case ColumnType::blob:
            h.key_class = KeyClass::blob;
            h.key_bytes = row.bytes(3);
            break;
    }
    return h;
}

}  // namespace

base::Result<RankedPage> ranked_page(Statement& hits, std::int64_t limit, std::int64_t offset) {
    const auto keep = static_cast<std::size_t>(offset + limit);
    const auto heap_less = [](const Hit& a, const Hit& b) {
        return before(a.view(), b.view());
    };
    std::vector<Hit> kept;  // a heap whose front is the last of the kept hits
    RankedPage page;
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, hits.step());
        if (!more)
            break;
        ++page.total;
        VESK_TRY_ASSIGN(const HitView h, read_hit(hits.row()));
        if (kept.size() == keep && !before(h, kept.front().view()))
            continue;
        if (kept.size() == keep) {
            std::pop_heap(kept.begin(), kept.end(), heap_less);
            kept.pop_back();
        }
        kept.push_back({h.rank, h.favorite, h.key_class, h.key_number,
                        std::vector<std::uint8_t>(h.key_bytes.begin(), h.key_bytes.end()), h.id});
        std::push_heap(kept.begin(), kept.end(), heap_less);
    }
    hits.reset();
    std::sort_heap(kept.begin(), kept.end(), heap_less);
    for (std::size_t i = static_cast<std::size_t>(offset); i < kept.size(); ++i)
        page.ids.push_back(kept[i].id);
    return page;
}

}  // namespace vesk::db
