#include "commands/sample_edit_commands.hpp"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/json/read.hpp"
#include "commands/file_reads.hpp"
#include "commands/id_lists.hpp"
#include "db/analysis_queue.hpp"
#include "db/library_db.hpp"
#include "db/sample_edits.hpp"
#include "db/sample_rows.hpp"
#include "indexer/job_queue.hpp"
#include "indexer/rename_samples.hpp"
#include "records/edits.hpp"
#include "records/json_text.hpp"
#include "records/library_results.hpp"
#include "records/sample.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

Answer set_favorite(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    VESK_TRY_ASSIGN(const bool favorite, ctx.arg("favorite", json::read_bool));
    if (!ids.empty())
        VESK_TRY(db::write_favorite(*state->db, ids, favorite));
    return std::string("null");
}

// The tags as sent; the database cleans them. An unknown id answers null.
Answer set_user_tags(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(auto tags, list_arg(ctx, "tags", kUserTags, json::read_string));
    VESK_TRY(db::write_user_tags(*state->db, id, tags));
    VESK_TRY_ASSIGN(auto sample, db::sample_by_id(*state->db, id));
    return records::to_json_text(sample);
}

// Both values are checked before anything is written, the tempo first; the tempo is
// checked as sent and then kept to two decimals.
base::Result<void> check_changes(std::optional<records::TempoChange>& tempo,
                                 const std::optional<records::KeyChange>& key) {
    if (tempo && tempo->to == records::TempoChange::To::kBpm) {
        if (!std::isfinite(tempo->bpm) || tempo->bpm < 20.0 || tempo->bpm > 999.0)
            return base::fail("Enter a tempo between 20 and 999 BPM");
        tempo->bpm = std::round(tempo->bpm * 100.0) / 100.0;  // halves away from zero
    }
    if (key && key->to == records::KeyChange::To::kKey && (key->pc > 11 || key->mode > 2))
        return base::fail("That isn't a key");
    return {};
}

// A sample handed back to analysis is queued with every other pending job; that
// step's failure does not change the answer.
Answer set_sample_values(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    VESK_TRY_ASSIGN(auto tempo, ctx.optional_arg("tempo", records::read_tempo_change));
    VESK_TRY_ASSIGN(auto key, ctx.optional_arg("key", records::read_key_change));
    VESK_TRY(check_changes(tempo, key));
    VESK_TRY_ASSIGN(const bool reset, db::set_sample_values_rows(*state->db, ids, tempo, key));
    if (reset && state->indexer) {
        if (auto jobs = db::pending_analysis_jobs(*state->db, std::nullopt))
            indexer::queue_analysis_jobs(*state->indexer, *jobs);
    }
    if (ids.empty())
        return std::string("[]");
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(*state->db, ids));
    return records::to_json_text(samples);
}

// The samples are looked up here; the files move on the blocking pool under the
// indexer's scan lock, so no scan sees a file halfway through its rename.
Answer rename_samples(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto renames, list_arg(ctx, "renames", kRenames, records::read_rename_request));
    if (renames.empty())
        return std::string("[]");
    std::vector<std::int64_t> ids;
    ids.reserve(renames.size());
    for (const auto& r : renames)
        ids.push_back(r.id);
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(*state->db, ids));
    indexer::SamplesById rows;
    for (auto& s : samples) {
        const std::int64_t id = s.id;
        rows.emplace(id, std::move(s));
    }
    auto rename_samples_blocking = [db = state->db, indexer = state->indexer,
                                    rows = std::move(rows),
                                    renames = std::move(renames)]() -> Answer {
        std::unique_lock<std::mutex> scan;
        if (indexer)
            scan = std::unique_lock(indexer->scan_lock);
        return records::to_json_text(indexer::rename_samples_worker(*db, rows, renames));
    };
    // The files may lie on a drive that does not answer: answered from the blocking pool.
    const shell::LaterAnswer later = ctx.answer_later();
    later.on_blocking(
        [later, rename = std::move(rename_samples_blocking)]() mutable { later.answer(rename()); });
    return std::string();
}

// Whole seconds since 1970; an earlier time has no value.
std::optional<std::int64_t> epoch_seconds(std::int64_t seconds) {
    if (seconds < 0)
        return std::nullopt;
    return seconds;
}

// Links are followed. A file system without birth times, or a birth time before
// 1970, gives the modification time as the creation time.
records::FileDates file_dates_of(const records::Sample& sample) {
    records::FileDates dates;
    dates.id = sample.id;
    struct statx st {};
    if (::statx(AT_FDCWD, sample.path.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) != 0
        || (st.stx_mask & STATX_MTIME) == 0)
        return dates;
    dates.modified = epoch_seconds(st.stx_mtime.tv_sec);
    if ((st.stx_mask & STATX_BTIME) != 0)
        dates.created = epoch_seconds(st.stx_btime.tv_sec);
    if (!dates.created)
        dates.created = dates.modified;
    return dates;
}

// One read per list of rows at a time, whichever calls ask for it.
FileReads<std::string>& file_dates_reads() {
    static FileReads<std::string> reads;
    return reads;
}

// A look at a file waits for its drive, so it runs on the blocking pool, and the call
// is answered from there.
Answer file_dates(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto ids, ids_arg(ctx, "ids"));
    if (ids.empty())
        return std::string("[]");
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(*state->db, ids));
    std::string key;
    for (const auto& sample : samples)
        key += std::to_string(sample.id) + '\n' + sample.path + '\n';
    auto file_dates_blocking = [samples = std::move(samples)]() -> Answer {
        std::vector<records::FileDates> dates;
        dates.reserve(samples.size());
        for (const auto& sample : samples)
            dates.push_back(file_dates_of(sample));
        return records::to_json_text(dates);
    };
    const shell::LaterAnswer later = ctx.answer_later();
    VESK_TRY(file_dates_reads().join(key, later, std::move(file_dates_blocking),
                                     [later](const Answer& dates) { later.answer(dates); }));
    return std::string();
}

}  // namespace

void register_sample_edit_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"set_favorite", set_favorite});
    entries.push_back({"set_user_tags", set_user_tags});
    entries.push_back({"set_sample_values", set_sample_values});
    entries.push_back({"rename_samples", rename_samples});
    entries.push_back({"file_dates", file_dates});
}

}  // namespace vesk::commands
