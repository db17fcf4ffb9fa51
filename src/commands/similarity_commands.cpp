/*
 * Finds sounds similar to a library sample, a file on disk or a feature vector, and returns a
 * sample's stored features. Ordinary searches get a shared index through library_similarity_index,
 * rank against it and add the counts of analysed and pending samples. Songs-only searches skip
 * that index and compare musical profiles through sounds::find_compatible_tracks. The index
 * functions take a runner that decides where a build runs, so the same code serves command tasks
 * and work already on the blocking pool.
 */
#include "commands/similarity_commands.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analyze_audio_file.hpp"
#include "base/json/read.hpp"
#include "base/saturating.hpp"
#include "commands/file_reads.hpp"
#include "db/library_db.hpp"
#include "db/sample_rows.hpp"
#include "db/similarity_inputs.hpp"
#include "keys/key.hpp"
#include "records/enumerations.hpp"
#include "records/json_text.hpp"
#include "records/pitch_profile.hpp"
#include "records/similar.hpp"
#include "sounds/compatible_tracks.hpp"
#include "sounds/library_search.hpp"
#include "sounds/ranking.hpp"
#include "sounds/similarity_index.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

constexpr const char* kOfflineSampleMessage = "This sample's drive isn't connected";
constexpr const char* kStillListeningMessage =
    "Brimloft Rururazer is still listening to this sample. Try again in a moment.";
constexpr const char* kSilentSampleMessage = "This sample is silent or couldn't be read";
// Returned as a failure by similar_to_file, whereas find_similar puts the three sentences above
// into the message of a successful result.
constexpr const char* kSilentFileMessage = "This file is silent";

// The profile of a file from outside the library: the features' profile, the tempo
// and subdivision of the file's own tempo estimate when there is one, and the key of
// the features, else the key the streaming pass settled on, else the whole file's.
sounds::MusicalProfile file_profile(const analysis::AnalysisResult& analysis) {
    sounds::MusicalProfile p;
    if (analysis.features)
        p = sounds::profile_from_features(*analysis.features, analysis.duration_s);
    // Runs after the features' profile is copied, so the file's own estimate replaces any tempo
    // found there; without an estimate the features' values stay.
    if (analysis.tempo) {
        p.has_tempo = true;
        p.tempo = analysis.tempo->bpm;
        // A tempo may come without a rhythm, and a rhythm without a subdivision. Both cases end as
        // has_subdivision false with 0 as filler, so readers must test the flag first.
        const auto sub =
            analysis.tempo->rhythm ? analysis.tempo->rhythm->subdivision : std::nullopt;
        p.has_subdivision = sub.has_value();
        p.subdivision = sub.value_or(0);
    }
    // Also reached when there are no features at all, if the default profile has no key.
    if (p.key_mode == keys::kNoKey) {
        const keys::Key key = analysis.streaming_key.mode != keys::kNoKey ? analysis.streaming_key
                                                                          : analysis.summed_key;
        p.key_mode = key.mode;
        // The pitch class is set to 0 when there is no key, so no leftover value from the analysis
        // gets into the profile.
        p.key_pc = key.mode != keys::kNoKey ? key.pc : 0;
    }
    return p;
}

// The compatible-tracks search runs on the blocking pool.
Answer compatible_tracks(const CommandContext& ctx, const AppState& state,
                         std::optional<records::Sample> target, const SearchArgs& a) {
    // Captures the database handle, target and arguments by value, so the body does not refer to
    // the command's context or to locals of this function.
    auto compatible_tracks_blocking = [db = state.db, target = std::move(target), a]() -> Answer {
        const sounds::MusicalProfile profile =
            target ? sounds::profile_from_sample(*target) : sounds::MusicalProfile{};
        VESK_TRY_ASSIGN(auto similar, sounds::find_compatible_tracks(*db, target, profile, a.aspect,
                                                                     a.source_id, a.limit));
        return records::to_json_text(similar);
    };
    return ctx.blocking(std::move(compatible_tracks_blocking));
}

Answer find_similar(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const SearchArgs a, read_search_args(ctx));
    VESK_TRY_ASSIGN(auto sample, db::sample_by_id(*state->db, id));
    // Leaves before the index is requested, so a songs-only search never waits for an index build.
    if (a.songs_only)
        return compatible_tracks(ctx, *state, std::move(sample), a);

    VESK_TRY_ASSIGN(const auto index, library_similarity_index(*state, ctx, false));
    VESK_TRY_ASSIGN(const auto counts, db::analysis_counts(*state->db));
    records::Similar result;
    result.described = counts.ready;
    result.pending = counts.pending;
    const auto row = index->row_of_id.find(id);
    // A sample outside the index gets a successful answer with a message and no items. The offline
    // test comes first because it concerns this sample, while pending counts the library: with 5
    // samples pending, an offline one still gets the drive sentence. An id without a row skips
    // that test and gets one of the other two.
    if (!row) {
        // The index holds only analysed samples of online sources.
        if (sample && !sample->online) {
            result.message = kOfflineSampleMessage;
        } else if (counts.pending > 0) {
            result.message = kStillListeningMessage;
        } else {
            result.message = kSilentSampleMessage;
        }
        // Moved only now, because the tests above still read sample.
        result.target = std::move(sample);
        return records::to_json_text(result);
    }
    // Ranking needs only the index and applies the limit, so the database is then asked for rows
    // of the ranked results alone.
    const auto ranked = sounds::rank_similar(*index, *row, a.aspect,
                                             sounds::similarity_limit(a.limit), a.source_id);
    VESK_TRY_ASSIGN(result.items, sounds::scored_rows(*state->db, *index, ranked));
    result.target = std::move(sample);
    return records::to_json_text(result);
}

// One read per file and search at a time, whichever calls ask for it.
FileReads<std::string>& similar_to_file_reads() {
    // One table for the whole process, shared by calls from different application states; the key
    // built in similar_to_file therefore has to tell the states apart.
    static FileReads<std::string> reads;
    return reads;
}

// The file may lie on a drive that does not answer: the whole search runs on the
// blocking pool (building an index there in place), and the call is answered from there.
Answer similar_to_file(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(std::string path, ctx.arg("path", json::read_string));
    VESK_TRY_ASSIGN(const SearchArgs a, read_search_args(ctx));
    const std::filesystem::path file(std::move(path));

    // May run after similar_to_file has returned, so it holds state, file and arguments by value
    // and does not touch ctx.
    auto similar_to_file_blocking = [state, file, a]() -> Answer {
        if (a.songs_only) {
            VESK_TRY_ASSIGN(const auto analysis, analysis::analyze_audio_file(file, true, true));
            // The file is not a library sample, so there is no target; its profile comes from the
            // fresh analysis.
            VESK_TRY_ASSIGN(auto similar, sounds::find_compatible_tracks(
                                              *state->db, std::nullopt, file_profile(analysis),
                                              a.aspect, a.source_id, a.limit));
            return records::to_json_text(similar);
        }
        VESK_TRY_ASSIGN(const auto analysis, analysis::analyze_audio_file(file, false, false));
        // Only the vector search needs this test. The songs-only branch accepts a file without
        // features, since file_profile can still use its tempo and key.
        if (!analysis.features)
            return base::fail(kSilentFileMessage);
        // This body is already on the blocking pool, so the build is called directly instead of
        // being handed over again.
        const sounds::BlockingRunner in_place = [](sounds::IndexBuild build) {
            return build();
        };
        return similar_to_vector(*state, in_place, analysis.features->vector, a);
    };
    // Calls with equal keys share one read and its answer, so each value that can change the
    // result must be part of the key; a new search argument has to be added here too. With source
    // 3, limit 20 and songs only, the key ends in "3", "20" and "songs" on separate lines. A
    // missing source or limit is written "-", which no number produces.
    const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(state.get())) + '\n'
                            + file.native() + '\n' + std::to_string(static_cast<int>(a.aspect))
                            + '\n' + (a.source_id ? std::to_string(*a.source_id) : "-") + '\n'
                            + (a.limit ? std::to_string(*a.limit) : "-")
                            + (a.songs_only ? "\nsongs" : "");
    // Taken before joining, because the callback needs its own copy to answer this call when the
    // shared read ends.
    const shell::LaterAnswer later = ctx.answer_later();
    VESK_TRY(similar_to_file_reads().join(key, later, std::move(similar_to_file_blocking),
                                          [later](const Answer& found) { later.answer(found); }));
    // Not the search result: that reaches the caller through later.
    return std::string();
}

// Null for a sample without a usable stored feature vector.
Answer pitch_profile(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const auto profile, db::sample_features(*state->db, id));
    return records::to_json_text(profile);
}

}  // namespace

// Shared reader for the search commands. Only "aspect" is required; the first argument that fails
// to read ends the function with its error.
base::Result<SearchArgs> read_search_args(const CommandContext& ctx) {
    SearchArgs a;
    VESK_TRY_ASSIGN(a.aspect, ctx.arg("aspect", records::read_aspect));
    VESK_TRY_ASSIGN(a.source_id, ctx.optional_arg("sourceId", json::read_i64));
    VESK_TRY_ASSIGN(auto limit, ctx.optional_arg("limit", json::read_usize));
    // A limit too large for a signed 64-bit number is capped at the maximum instead of turning
    // negative. Without a limit the field stays unset.
    if (limit)
        a.limit = base::saturating_cast<std::int64_t>(*limit);
    VESK_TRY_ASSIGN(auto songs, ctx.optional_arg("songsOnly", json::read_bool));
    a.songs_only = songs.value_or(false);
    return a;
}

base::Result<std::string> similar_to_vector(AppState& state, const CommandContext& ctx,
                                            const std::array<float, records::kFeatureCount>& vector,
                                            const SearchArgs& a) {
    // Borrows ctx by reference, so the runner must not be kept beyond this call.
    const sounds::BlockingRunner on_blocking_pool = [&ctx](sounds::IndexBuild build) {
        return ctx.blocking(std::move(build));
    };
    return similar_to_vector(state, on_blocking_pool, vector, a);
}

// Only the index build goes through run_blocking. The counts and the ranking run on the calling
// thread, so a caller chooses where those happen by where it calls from.
base::Result<std::string> similar_to_vector(AppState& state,
                                            const sounds::BlockingRunner& run_blocking,
                                            const std::array<float, records::kFeatureCount>& vector,
                                            const SearchArgs& a) {
    VESK_TRY_ASSIGN(const auto index, library_similarity_index(state, run_blocking, false));
    VESK_TRY_ASSIGN(const auto counts, db::analysis_counts(*state.db));
    VESK_TRY_ASSIGN(const auto result,
                    sounds::similar_from_index(*state.db, *index, vector, a.aspect, a.source_id,
                                               a.limit, counts.ready, counts.pending));
    return records::to_json_text(result);
}

base::Result<sounds::SharedIndex> library_similarity_index(AppState& state,
                                                           const CommandContext& ctx, bool songs,
                                                           const base::Clock& clock) {
    const sounds::BlockingRunner on_blocking_pool = [&ctx](sounds::IndexBuild build) {
        return ctx.blocking(std::move(build));
    };
    return library_similarity_index(state, on_blocking_pool, songs, clock);
}

// The other overload ends here, so both share the cache in state and the same row loader.
base::Result<sounds::SharedIndex> library_similarity_index(
    AppState& state, const sounds::BlockingRunner& run_blocking, bool songs,
    const base::Clock& clock) {
    // Holds its own copy of the database handle, so a build run on another thread does not reach
    // back into state.
    const sounds::FeatureRowLoader load = [db = state.db](bool s) {
        return sounds::library_feature_rows(*db, s);
    };
    // The generation is read before similarity_index starts, hence before the loader can run, so a
    // library change during the build is not taken for part of that generation.
    return sounds::similarity_index(state.similarity_cache, state.db->current_generation(), songs,
                                    load, run_blocking, clock);
}

void register_similarity_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"find_similar", find_similar});
    entries.push_back({"similar_to_file", similar_to_file});
    entries.push_back({"pitch_profile", pitch_profile});
}

}  // namespace vesk::commands
