/*
 * Reads the library for the similarity searches and answers the search for compatible songs. The
 * two row loaders convert database rows to the forms the index and the ranking work on.
 * find_compatible_tracks loads the rows and counts, turns away targets it cannot search for with a
 * message, ranks the rest and then fetches the full samples of the ranked ids. Database errors are
 * passed up, while an unusable target or an empty outcome is a successful result with a message.
 */
#include "sounds/library_search.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/library_db.hpp"
#include "db/sample_rows.hpp"
#include "db/similarity_inputs.hpp"
#include "sounds/ranking.hpp"

namespace vesk::sounds {

base::Result<std::vector<FeatureRow>> library_feature_rows(db::Db& db, bool songs) {
    VESK_TRY_ASSIGN(auto stored, db::load_feature_rows(db, songs));
    std::vector<FeatureRow> rows;
    rows.reserve(stored.size());
    for (auto& s : stored) {
        FeatureRow r;
        r.id = s.id;
        r.kind = static_cast<std::uint8_t>(s.kind);
        r.source_id = s.source_id;
        r.category = std::move(s.category);
        // Copies no more than the shorter of the two lengths, so a stored vector of another size
        // overruns neither side.
        std::copy_n(s.features.begin(), std::min(s.features.size(), r.features.size()),
                    r.features.begin());
        rows.push_back(std::move(r));
        s.features = {};
    }
    return rows;
}

base::Result<std::vector<TempoKeyRow>> library_tempo_key_rows(db::Db& db) {
    VESK_TRY_ASSIGN(auto stored, db::load_tempo_key_rows(db));
    std::vector<TempoKeyRow> rows;
    rows.reserve(stored.size());
    for (const auto& s : stored) {
        TempoKeyRow r;
        r.id = s.id;
        r.kind = static_cast<std::uint8_t>(s.kind);
        r.source_id = s.source_id;
        r.bpm = s.bpm;
        // Without a stored key the row keeps mode 255, which later makes its profile incomplete
        // and so unmatched.
        if (s.key) {
            r.key_mode = s.key->mode;
            r.key_pc = s.key->pc;
        }
        r.subdivision = s.subdivision;
        rows.push_back(r);
    }
    return rows;
}

base::Result<records::Similar> find_compatible_tracks(db::Db& db,
                                                      const std::optional<records::Sample>& target,
                                                      const MusicalProfile& profile,
                                                      records::Aspect aspect,
                                                      std::optional<std::int64_t> source_filter,
                                                      std::optional<std::int64_t> limit) {
    // Rows and counts are loaded before the target is checked, so the early results below also
    // report how much of the library is described and pending.
    VESK_TRY_ASSIGN(const auto rows, library_tempo_key_rows(db));
    VESK_TRY_ASSIGN(const auto counts, db::analysis_counts(db));
    records::Similar result;
    result.target = target;
    result.described = static_cast<std::int64_t>(rows.size());
    result.pending = counts.pending;
    // Tested before completeness, so an offline track with missing tags reports its drive and not
    // its tags.
    if (target && !target->online) {
        result.message = kOfflineTrackMessage;
        return result;
    }
    if (!is_complete(profile)) {
        result.message = kIncompleteProfileMessage;
        return result;
    }
    // An outside profile has no id to leave out, so the same recording may appear among its own
    // matches.
    const auto ranked =
        rank_compatible_tracks(rows, target ? std::optional(target->id) : std::nullopt, profile,
                               aspect, source_filter, similarity_limit(limit));
    std::vector<std::int64_t> ids;
    // Scores are looked up by id and not by position, so a sample absent from the fetched list
    // cannot shift the scores of the others.
    std::unordered_map<std::int64_t, float> score_of;
    for (const auto& t : ranked) {
        ids.push_back(t.id);
        score_of[t.id] = t.match.score;
    }
    VESK_TRY_ASSIGN(auto samples, db::samples_by_ids(db, ids));
    for (auto& s : samples) {
        const float score = score_of[s.id];
        result.items.push_back({std::move(s), score});
    }
    if (result.items.empty())
        result.message = kNoCompatibleTracksMessage;
    return result;
}

}  // namespace vesk::sounds
