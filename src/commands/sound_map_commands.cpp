/*
 * Answers a request for a sound map from a cache, or lays the map out on the command's blocking
 * pool and stores it there, and tells which points of a cached map pass a set of filters. A map is
 * looked up by kind, aspect and songs flag, and its stamp then decides whether it is still
 * current. Each build takes a new serial, which goes into the key text sent with the map;
 * map_matches finds the map by that text alone, so a request about a replaced map fails and asks
 * for a reload. The cache is shared between commands and is read and written under its mutex,
 * which is not held while a map is built.
 */
#include "commands/sound_map_commands.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/json/read.hpp"
#include "commands/similarity_commands.hpp"
#include "db/filter_clauses.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "db/search_text.hpp"
#include "db/similarity_inputs.hpp"
#include "map/key_tempo_wheel.hpp"
#include "map/map_points.hpp"
#include "map/sound_map_layout.hpp"
#include "records/enumerations.hpp"
#include "records/filters.hpp"
#include "records/json_text.hpp"
#include "records/sound_map.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/map_key.hpp"
#include "sounds/library_search.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using shell::MapKind;
using Answer = base::Result<std::string>;
using SharedMap = std::shared_ptr<const map::MapLayout>;

constexpr const char* kMapChangedMessage = "The sound map changed. Reload it.";

// Exact and case-sensitive: anything but "loop" and "oneshot" means every sample.
MapKind map_kind(const std::optional<std::string>& kind) {
    // An absent kind equals neither literal, so it falls through to every sample.
    if (kind == "loop")
        return MapKind::kLoops;
    if (kind == "oneshot")
        return MapKind::kOneShots;
    return MapKind::kAll;
}

// The layouts' kind filter: the stored kind code (0 one-shot, 1 loop), none for all.
std::optional<std::uint8_t> kind_filter(MapKind kind) {
    switch (kind) {
        case MapKind::kLoops:
            return std::uint8_t{1};
        case MapKind::kOneShots:
            return std::uint8_t{0};
        case MapKind::kAll:
            break;
    }
    return std::nullopt;
}

// The lock covers only the lookup. The returned pointer shares ownership, so the layout stays
// alive even when another call replaces the entry; null means that this choice was not built yet.
SharedMap cached_map(AppState& state, const shell::MapKey& key) {
    std::lock_guard lock(state.sound_maps.mutex);
    const auto found = state.sound_maps.value.find(key);
    return found != state.sound_maps.value.end() ? found->second : nullptr;
}

// The next build's serial; the first build gets 1.
std::uint64_t next_serial(AppState& state) {
    // fetch_add returns the value from before the addition, hence the 1 added here.
    return state.map_serial.fetch_add(1) + 1;
}

Answer sound_map(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const auto kind, ctx.optional_arg("kind", json::read_string));
    VESK_TRY_ASSIGN(const auto aspect, ctx.arg("aspect", records::read_aspect));
    VESK_TRY_ASSIGN(const auto songs, ctx.optional_arg("songsOnly", json::read_bool));
    const shell::MapKey key{map_kind(kind), aspect, songs.value_or(false)};
    const auto filter = kind_filter(key.kind);

    SharedMap cached = cached_map(*state, key);
    VESK_TRY_ASSIGN(const auto counts, db::analysis_counts(*state->db));
    SharedMap used;
    bool built = true;
    if (key.songs_only) {
        // Songs are placed by their stored tags: current while the library is unchanged.
        const std::uint64_t generation = state->db->current_generation();
        // The generation is read before the rows. If the library changes in between, the map keeps
        // the older stamp and is built again on the next request.
        if (cached && cached->stamp == generation) {
            used = std::move(cached);
            built = false;
        } else {
            // The wheel is laid out from tags alone and needs no earlier map, so this reference is
            // given up before the build.
            cached.reset();
            // Taken only when a build follows, so a cached map keeps its key text. All kinds and
            // aspects draw from the one counter.
            const std::uint64_t serial = next_serial(*state);
            auto key_tempo_wheel_blocking = [db = state->db, filter, aspect, generation,
                                             serial]() -> base::Result<SharedMap> {
                VESK_TRY_ASSIGN(const auto rows, sounds::library_tempo_key_rows(*db));
                return std::make_shared<const map::MapLayout>(
                    map::layout_key_tempo_wheel(rows, filter, aspect, generation, serial));
            };
            VESK_TRY_ASSIGN(used, ctx.blocking(std::move(key_tempo_wheel_blocking)));
        }
    } else {
        // Current while the same index is served, stale index reuse included.
        VESK_TRY_ASSIGN(auto index, library_similarity_index(*state, ctx, false));
        // The stamp is compared with the index's key and not with the library's generation. After
        // a change the index may be served for up to 3 seconds more, and the map stays valid for
        // just as long.
        if (cached && cached->stamp == index->key) {
            used = std::move(cached);
            built = false;
        } else {
            const std::uint64_t serial = next_serial(*state);
            // The job takes over the index and the old layout, which is handed to the new layout
            // as its predecessor. Neither variable may be read after this point.
            auto sound_map_layout_blocking = [index = std::move(index), filter, aspect,
                                              previous = std::move(cached),
                                              serial]() -> base::Result<SharedMap> {
                VESK_TRY_ASSIGN(auto layout,
                                map::layout_sound_map(*index, filter, aspect, previous, serial));
                return std::make_shared<const map::MapLayout>(std::move(layout));
            };
            VESK_TRY_ASSIGN(used, ctx.blocking(std::move(sound_map_layout_blocking)));
        }
    }
    if (built) {
        // Locked only to store the pointer, so lookups don't wait for a build. An entry for the
        // same choice is replaced, and the old map's key text stops matching.
        std::lock_guard lock(state->sound_maps.mutex);
        state->sound_maps.value[key] = used;
    }

    records::SoundMap answer;
    answer.key = map_key_text(*used);
    answer.count = used->ids.size();
    answer.points = map::encode_map_points(*used);
    answer.labels = used->labels;
    // A songs map reports its own points, after the kind filter. A feature map reports the whole
    // library's count: 15 loops on the map may stand beside 30 described.
    answer.described = key.songs_only ? static_cast<std::int64_t>(used->ids.size()) : counts.ready;
    answer.pending = counts.pending;
    VESK_TRY_ASSIGN(const auto left_out, db::map_left_out(*state->db, key.songs_only, filter));
    answer.offline = left_out.offline;
    answer.failed = left_out.failed;
    answer.no_features = left_out.no_features;
    return records::to_json_text(answer);
}

Answer map_matches(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::string key, ctx.arg("key", json::read_string));
    VESK_TRY_ASSIGN(auto filters, ctx.arg("filters", records::read_filters));
    // The filters are checked before the map is looked up, so bad search text is reported even
    // when the key is stale as well.
    VESK_TRY(db::check_search_text(filters.text));
    VESK_TRY(db::check_filter_lists(filters));
    SharedMap shown;
    {
        std::lock_guard lock(state->sound_maps.mutex);
        for (const auto& [map_key, layout] : state->sound_maps.value) {
            // Compared by text because the request carries no songs flag. A songs map and a
            // feature map of one aspect differ here only in their serial, which no two builds
            // share.
            if (map_key_text(*layout) == key) {
                shown = layout;
                break;
            }
        }
    }
    if (!shown)
        return base::fail(kMapChangedMessage);

    // The query runs on the blocking pool against the library as it is now, while the points stay
    // those of the map that was found.
    auto map_matches_blocking =
        [db = state->db,
         filters = std::move(filters)]() -> base::Result<std::vector<std::int64_t>> {
        return db::matching_ids(*db, filters, std::nullopt);
    };
    VESK_TRY_ASSIGN(const auto ids, ctx.blocking(std::move(map_matches_blocking)));
    const std::unordered_set<std::int64_t> passing(ids.begin(), ids.end());
    const std::size_t count = shown->ids.size();
    // A plain array, because std::vector<bool> packs its values and can't be viewed as a span of
    // bool.
    const auto flags = std::make_unique<bool[]>(count);
    // Flag i belongs to point i, the order in which the map was sent. Ids that pass the filters
    // but aren't on the map are ignored.
    for (std::size_t i = 0; i < count; ++i)
        flags[i] = passing.contains(shown->ids[i]);
    return records::to_json_text(
        records::map_matches_from(std::span<const bool>(flags.get(), count)));
}

}  // namespace

std::string map_key_text(const map::MapLayout& layout) {
    const char* kind = !layout.kind_filter ? "all" : *layout.kind_filter == 1 ? "loop" : "oneshot";
    std::string text = kind;
    text += '-';
    text += records::aspect_name(layout.aspect);
    text += '-';
    // This member holds the serial of the build; the library generation or index key is kept in
    // the stamp.
    text += std::to_string(layout.generation);
    return text;
}

void register_sound_map_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"sound_map", sound_map});
    entries.push_back({"map_matches", map_matches});
}

}  // namespace vesk::commands
