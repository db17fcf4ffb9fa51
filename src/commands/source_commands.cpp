#include "commands/source_commands.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/messages.hpp"
#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "commands/folder_commands.hpp"
#include "commands/id_lists.hpp"
#include "db/sources.hpp"
#include "indexer/scan_thread.hpp"
#include "indexer/source_ops.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;
using Exclusions = std::map<std::string, std::vector<std::string>, std::less<>>;

// An object whose keys are folder paths and whose values are lists of relative folders.
base::Result<Exclusions> read_exclusions(const json::Value& v) {
    if (!v.is_object())
        return base::fail(json::invalid_type(v, "a map"));
    Exclusions out;
    for (const auto& [key, value] : v.items()) {
        VESK_TRY_ASSIGN(auto dirs, json::read_list(value, kLeftOutFolders, json::read_string));
        out.insert_or_assign(key, std::move(dirs));
    }
    return out;
}

// Counted before a folder is read: as many lists as folders at most, and the subfolders
// of all of them together within their bound.
base::Result<void> check_exclusions(const json::Value* v) {
    if (v == nullptr || !v->is_object())
        return {};
    if (v->size() > kFolders.most)
        return base::fail(std::string(kFolders.refusal));
    std::size_t left_out = 0;
    for (const auto& list : *v) {
        if (list.is_array())
            left_out += list.size();
    }
    if (left_out > kLeftOutFolders.most)
        return base::fail(std::string(kLeftOutFolders.refusal));
    return {};
}

std::string strings_json(const std::vector<std::string>& texts) {
    json::Writer w;
    w.strings(texts);
    return w.take();
}

// The program always runs its indexer; a state without one can change no folder.
base::Result<indexer::IndexerShared*> indexer_of(const AppState& state) {
    if (!state.indexer)
        return base::fail("The library indexer isn't running");
    return state.indexer.get();
}

Answer list_sources(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto sources, db::load_sources(*state->db));
    return records::to_json_text(sources);
}

// Paths that are no folder or lie in a library folder are skipped without a word.
// The sources are read once: a path inside a folder added earlier in the same call
// becomes a source of its own, and a path given twice is reported twice.
Answer add_sources(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto paths, list_arg(ctx, "paths", kFolders, json::read_string));
    VESK_TRY(check_exclusions(ctx.optional_value("exclude")));
    VESK_TRY_ASSIGN(auto exclude, ctx.optional_arg("exclude", read_exclusions));
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    VESK_TRY_ASSIGN(const auto sources, db::load_sources(*state->db));
    std::vector<std::int64_t> ids;
    for (const std::string& path : paths) {
        const auto cut = folder_candidate(sources, path);
        if (!cut)
            continue;
        std::vector<std::string> leave_out;
        if (exclude) {
            if (auto it = exclude->find(path); it != exclude->end()) {
                leave_out = it->second;
            } else if (it = exclude->find(*cut); it != exclude->end()) {
                leave_out = it->second;
            }
        }
        VESK_TRY_ASSIGN(const std::int64_t id, indexer::add_source(*shared, *cut, leave_out));
        ids.push_back(id);
    }
    return ids_json(ids);
}

// An id of no source deletes nothing and is no failure.
Answer remove_source(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    VESK_TRY(indexer::remove_library_source(*shared, id));
    return std::string("null");
}

// Not looked up: the scan thread skips an id of no source. A closed scan channel
// drops the message.
Answer rescan_source(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    indexer::send_scan_message(*shared, indexer::scan::Source{id});
    return std::string("null");
}

Answer set_dir_excluded(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t source_id, ctx.arg("sourceId", json::read_i64));
    VESK_TRY_ASSIGN(const auto dir, ctx.arg("dir", json::read_string));
    VESK_TRY_ASSIGN(const bool excluded, ctx.arg("excluded", json::read_bool));
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    if (excluded) {
        VESK_TRY(indexer::exclude_folder(*shared, source_id, dir));
    } else {
        VESK_TRY(indexer::include_folder(*shared, source_id, dir));
    }
    return std::string("null");
}

Answer list_dirs(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t source_id, ctx.arg("sourceId", json::read_i64));
    VESK_TRY_ASSIGN(const auto dir, ctx.arg("dir", json::read_string));
    const std::size_t first = dir.find_first_not_of('/');
    const std::string cut = first == std::string::npos
                                ? std::string()
                                : dir.substr(first, dir.find_last_not_of('/') + 1 - first);
    VESK_TRY_ASSIGN(auto nodes, db::dir_counts(*state->db, source_id, cut));
    return records::to_json_text(nodes);
}

Answer excluded_names(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    return strings_json(indexer::load_excluded_folder_names(*shared));
}

// Answers the list as stored, after cleaning.
Answer set_excluded_names(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const auto names, list_arg(ctx, "names", kExcludedNames, json::read_string));
    VESK_TRY_ASSIGN(auto* shared, indexer_of(*state));
    VESK_TRY_ASSIGN(const auto stored, indexer::set_excluded_folder_names(*shared, names));
    return strings_json(stored);
}

}  // namespace

void register_source_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"list_sources", list_sources});
    entries.push_back({"add_sources", add_sources});
    entries.push_back({"remove_source", remove_source});
    entries.push_back({"rescan_source", rescan_source});
    entries.push_back({"set_dir_excluded", set_dir_excluded});
    entries.push_back({"list_dirs", list_dirs});
    entries.push_back({"excluded_names", excluded_names});
    entries.push_back({"set_excluded_names", set_excluded_names});
}

}  // namespace vesk::commands
