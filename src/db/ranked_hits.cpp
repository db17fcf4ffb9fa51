#include "db/ranked_hits.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/filter_clauses.hpp"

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

bool name_before(const HitView& a, const HitView& b);

bool before(const HitView& a, const HitView& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.favorite != b.favorite)
        return a.favorite > b.favorite;
    return name_before(a, b);
}

// The order of two hits of equal rank and favourite: name key, then id.
bool name_before(const HitView& a, const HitView& b) {
    if (a.key_class != b.key_class)
        return a.key_class < b.key_class;
    if (a.key_class == KeyClass::number && a.key_number != b.key_number)
        return a.key_number < b.key_number;
    if (a.key_class == KeyClass::text || a.key_class == KeyClass::blob)
        if (const int c = compare_bytes(a.key_bytes, b.key_bytes); c != 0)
            return c < 0;
    return a.id < b.id;
}

// The name key in column `at` of `row`; its bytes live as long as the row.
base::Result<void> read_name_key(const Row& row, int at, HitView& h) {
    switch (row.type(at)) {
        case ColumnType::null:
            break;
        case ColumnType::integer:
        case ColumnType::real: {
            h.key_class = KeyClass::number;
            VESK_TRY_ASSIGN(h.key_number, row.real(at));
            break;
        }
        case ColumnType::text:
            h.key_class = KeyClass::text;
            h.key_bytes = row.bytes(at);
            break;
        case ColumnType::blob:
            h.key_class = KeyClass::blob;
            h.key_bytes = row.bytes(at);
            break;
    }
    return {};
}

base::Result<HitView> read_hit(const Row& row) {
    HitView h;
    VESK_TRY_ASSIGN(h.id, row.integer(0));
    VESK_TRY_ASSIGN(h.rank, row.real(1));
    VESK_TRY_ASSIGN(h.favorite, row.integer(2));
    VESK_TRY(read_name_key(row, 3, h));
    return h;
}

Hit owned(const HitView& h) {
    return {h.rank,
            h.favorite,
            h.key_class,
            h.key_number,
            std::vector<std::uint8_t>(h.key_bytes.begin(), h.key_bytes.end()),
            h.id};
}

// A hit before its name key is known.
struct Ranked {
    double rank;
    std::int64_t favorite;
    std::int64_t id;
};

bool rank_before(const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank;
    return a.favorite > b.favorite;
}

bool same_rank(const Ranked& a, const Ranked& b) {
    return !rank_before(a, b) && !rank_before(b, a);
}

// Fills the name keys of `hits` (ids ascending) from the hit index, in one
// statement whatever their number.
base::Result<void> read_name_keys(Connection& reader, std::vector<Hit>& hits) {
    std::vector<std::int64_t> ids;
    ids.reserve(hits.size());
    for (const Hit& h : hits)
        ids.push_back(h.id);
    VESK_TRY_ASSIGN(CachedStatement cached,
                    reader.prepare_cached("SELECT s.id, s.name_key FROM samples s INDEXED BY "
                                          + std::string(kHitIndex)
                                          + " WHERE s.id IN (SELECT value FROM json_each(?)) "
                                            "ORDER BY s.id"));
    Statement& names = *cached;
    VESK_TRY(names.bind({SqlValue(json_id_list(ids))}));
    std::size_t at = 0;
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, names.step());
        if (!more)
            break;
        const Row row = names.row();
        VESK_TRY_ASSIGN(const std::int64_t id, row.integer(0));
        while (at < hits.size() && hits[at].id < id)
            ++at;  // a row gone since the hits were read cannot happen in one snapshot
        if (at == hits.size() || hits[at].id != id)
            continue;
        HitView view;
        VESK_TRY(read_name_key(row, 1, view));
        hits[at].key_class = view.key_class;
        hits[at].key_number = view.key_number;
        hits[at].key_bytes.assign(view.key_bytes.begin(), view.key_bytes.end());
    }
    return {};
}

// The hit at a page's last place splits the hits in three: those ordered before it
// (fewer than `end`, sorted here), those ordered as it, and the rest, which the page
// never reaches. Only the groups from the one at the page's first place on need names:
// of those that end before it only the size counts.
template <class H>
struct PageSplit {
    typename std::vector<H>::iterator ties_end;
    std::size_t from = 0;  // where the page's first group starts
};

template <class H, class Before, class Same>
PageSplit<H> split_at_page(std::vector<H>& all, std::size_t first, std::size_t end,
                           const Before& ordered_before, const Same& same) {
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end - 1), all.end(),
                     ordered_before);
    const H last = all[end - 1];
    const auto ahead_end =
        std::partition(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(end),
                       [&](const H& h) { return ordered_before(h, last); });
    std::sort(all.begin(), ahead_end, ordered_before);
    PageSplit<H> split;
    split.ties_end =
        std::partition(ahead_end, all.end(), [&](const H& h) { return same(h, last); });
    split.from = first;
    while (split.from > 0 && same(all[split.from - 1], all[first]))
        --split.from;
    return split;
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
        kept.push_back(owned(h));
        std::push_heap(kept.begin(), kept.end(), heap_less);
    }
    hits.reset();
    std::sort_heap(kept.begin(), kept.end(), heap_less);
    for (std::size_t i = static_cast<std::size_t>(offset); i < kept.size(); ++i)
        page.ids.push_back(kept[i].id);
    return page;
}

base::Result<RankedPage> ranked_page_then_names(Connection& reader, Statement& hits,
                                                std::int64_t limit, std::int64_t offset) {
    std::vector<Ranked> all;
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, hits.step());
        if (!more)
            break;
        const Row row = hits.row();
        Ranked r{};
        VESK_TRY_ASSIGN(r.id, row.integer(0));
        VESK_TRY_ASSIGN(r.rank, row.real(1));
        VESK_TRY_ASSIGN(r.favorite, row.integer(2));
        all.push_back(r);
    }
    hits.reset();
    RankedPage page;
    page.total = static_cast<std::int64_t>(all.size());
    const auto first = static_cast<std::size_t>(offset);
    if (first >= all.size())
        return page;
    const std::size_t end = std::min(all.size(), first + static_cast<std::size_t>(limit));
    const auto [ties_end, from] = split_at_page(all, first, end, rank_before, same_rank);
    std::vector<Hit> named;
    named.reserve(static_cast<std::size_t>(ties_end - all.begin()) - from);
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(from); it != ties_end; ++it)
        named.push_back({it->rank, it->favorite, KeyClass::null, 0, {}, it->id});
    std::sort(named.begin(), named.end(), [](const Hit& a, const Hit& b) { return a.id < b.id; });
    VESK_TRY(read_name_keys(reader, named));
    std::sort(named.begin(), named.end(),
              [](const Hit& a, const Hit& b) { return before(a.view(), b.view()); });
    for (std::size_t i = first - from; i < end - from; ++i)
        page.ids.push_back(named[i].id);
    return page;
}

namespace {

// A hit in an order led by one value, before its name key is known. Kept small, as
// there is one for every hit: a text or blob value (rare: the columns hold numbers)
// keeps its bytes in one buffer beside the hits.
struct Led {
    double number = 0;
    std::int64_t count = 0;  // Then::count only
    std::int64_t id = 0;
    std::uint32_t bytes_at = 0;
    std::uint32_t bytes_size = 0;
    KeyClass value_class = KeyClass::null;
};

struct LeadCompare {
    const LeadOrder& order;
    const std::string& bytes;

    std::span<const std::uint8_t> bytes_of(const Led& h) const {
        return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + h.bytes_at, h.bytes_size};
    }

    // The lead values alone.
    int operator()(const Led& a, const Led& b) const {
        const bool a_null = a.value_class == KeyClass::null;
        const bool b_null = b.value_class == KeyClass::null;
        if (a_null || b_null) {
            if (a_null == b_null)
                return 0;
            return a_null == order.nulls_last ? 1 : -1;
        }
        int c = 0;
        if (a.value_class != b.value_class)
            c = a.value_class < b.value_class ? -1 : 1;
        else if (a.value_class == KeyClass::number)
            c = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
        else
            c = compare_bytes(bytes_of(a), bytes_of(b));
        return order.desc ? -c : c;
    }

    // The whole order where it needs no names: the lead, then the count or the id.
    bool before(const Led& a, const Led& b) const {
        if (const int c = (*this)(a, b); c != 0)
            return c < 0;
        if (order.then == LeadOrder::Then::count) {
            if (a.count != b.count)
                return a.count > b.count;
            return a.id < b.id;
        }
        return order.desc ? a.id > b.id : a.id < b.id;
    }
};

base::Result<Led> read_led(const Row& row, bool with_count, std::string& bytes) {
    Led h;
    VESK_TRY_ASSIGN(h.id, row.integer(0));
    HitView value;
    VESK_TRY(read_name_key(row, 1, value));
    h.value_class = value.key_class;
    h.number = value.key_number;
    if (!value.key_bytes.empty()) {
        h.bytes_at = static_cast<std::uint32_t>(bytes.size());
        h.bytes_size = static_cast<std::uint32_t>(value.key_bytes.size());
        bytes.append(reinterpret_cast<const char*>(value.key_bytes.data()), value.key_bytes.size());
    }
    if (with_count) {
        VESK_TRY_ASSIGN(h.count, row.integer(2));
    }
    return h;
}

// The page of hits whose order needs no names: the hits before the page's first
// place are only counted, those past its last are never sorted.
RankedPage page_without_names(std::vector<Led>& all, const LeadCompare& compare, std::size_t first,
                              std::size_t end) {
    const auto before = [&](const Led& a, const Led& b) {
        return compare.before(a, b);
    };
    const auto page_begin = all.begin() + static_cast<std::ptrdiff_t>(first);
    std::nth_element(all.begin(), page_begin, all.end(), before);
    std::partial_sort(page_begin, all.begin() + static_cast<std::ptrdiff_t>(end), all.end(),
                      before);
    RankedPage page;
    page.total = static_cast<std::int64_t>(all.size());
    for (std::size_t i = first; i < end; ++i)
        page.ids.push_back(all[i].id);
    return page;
}

}  // namespace

base::Result<RankedPage> lead_ordered_page(Connection& reader, Statement& hits,
                                           const LeadOrder& order, std::int64_t limit,
                                           std::int64_t offset) {
    const bool with_count = order.then == LeadOrder::Then::count;
    std::vector<Led> all;
    std::string bytes;
    for (;;) {
        VESK_TRY_ASSIGN(const bool more, hits.step());
        if (!more)
            break;
        VESK_TRY_ASSIGN(const Led h, read_led(hits.row(), with_count, bytes));
        all.push_back(h);
    }
    hits.reset();
    RankedPage page;
    page.total = static_cast<std::int64_t>(all.size());
    const auto first = static_cast<std::size_t>(offset);
    if (first >= all.size())
        return page;
    const std::size_t end = std::min(all.size(), first + static_cast<std::size_t>(limit));
    const LeadCompare compare{order, bytes};
    if (order.then != LeadOrder::Then::name)
        return page_without_names(all, compare, first, end);
    const auto lead_before = [&](const Led& a, const Led& b) {
        return compare(a, b) < 0;
    };
    const auto same_lead = [&](const Led& a, const Led& b) {
        return compare(a, b) == 0;
    };
    // As for the rank order: the hits led as the page's last place decide by name.
    const auto [ties_end, from] = split_at_page(all, first, end, lead_before, same_lead);
    // The hits from the page's first group on, by id for reading their names.
    const auto named_begin = all.begin() + static_cast<std::ptrdiff_t>(from);
    std::sort(named_begin, ties_end, [](const Led& a, const Led& b) { return a.id < b.id; });
    std::vector<Hit> names;
    names.reserve(static_cast<std::size_t>(ties_end - named_begin));
    for (auto it = named_begin; it != ties_end; ++it)
        names.push_back({0, 0, KeyClass::null, 0, {}, it->id});
    VESK_TRY(read_name_keys(reader, names));
    std::vector<std::size_t> at(names.size());
    for (std::size_t i = 0; i < at.size(); ++i)
        at[i] = i;
    std::sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) {
        const int c = compare(named_begin[static_cast<std::ptrdiff_t>(a)],
                              named_begin[static_cast<std::ptrdiff_t>(b)]);
        return c != 0 ? c < 0 : name_before(names[a].view(), names[b].view());
    });
    for (std::size_t i = first - from; i < end - from; ++i)
        page.ids.push_back(names[at[i]].id);
    return page;
}

}  // namespace vesk::db
