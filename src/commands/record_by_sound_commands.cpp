/*
 * Turns a microphone take into a library search. Stopping the recorder trims the samples, extracts
 * features on the blocking pool and stores the result in the shared last_recording, under its
 * mutex; repeating a search copies that value back out. Both paths end in search(), which picks
 * between matching tracks by profile and comparing vectors. A repeat therefore needs an earlier
 * stop that got through the analysis.
 */
#include "commands/record_by_sound_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/json/writer.hpp"
#include "commands/similarity_commands.hpp"
#include "features/feature_set.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/emitters.hpp"
#include "sounds/library_search.hpp"
#include "takes/query_recorder.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using shell::LastRecording;
using Answer = base::Result<std::string>;

Answer search(AppState& state, const CommandContext& ctx, const LastRecording& recording,
              const SearchArgs& a) {
    // The two searches use different parts of the recording: the profile for compatible tracks,
    // the vector for similar sounds. The lambda owns copies of the profile and arguments instead
    // of pointing into the caller's.
    if (a.songs_only) {
        auto compatible_to_features_blocking = [db = state.db, profile = recording.profile,
                                                a]() -> Answer {
            VESK_TRY_ASSIGN(auto similar,
                            sounds::find_compatible_tracks(*db, std::nullopt, profile, a.aspect,
                                                           a.source_id, a.limit));
            return records::to_json_text(similar);
        };
        return ctx.blocking(std::move(compatible_to_features_blocking));
    }
    return similar_to_vector(state, ctx, recording.vector, a);
}

Answer start_recording(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    takes::LevelCallback level =
        std::make_shared<const std::function<void(const records::RecordLevel&)>>(
            [link = state->link](const records::RecordLevel& report) {
                // Without a link the level reports are dropped.
                if (!link)
                    return;
                json::Writer w;
                records::write_json(w, report);
                link->emit("record-level", w.take());
            });
    auto device = state->capture_device;
    // The start waits up to 5 s for the microphone: on the blocking pool.
    VESK_TRY(ctx.blocking([state, device, level]() -> base::Result<void> {
        return takes::start_query_recording(state->recorder, device, level, state->recorder_times);
    }));
    return std::string("null");
}

Answer stop_recording(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    // Read before the recorder is stopped, so bad arguments return early and leave the take
    // running.
    VESK_TRY_ASSIGN(const SearchArgs a, read_search_args(ctx));
    VESK_TRY_ASSIGN(auto recording, ctx.blocking([state] {
        return takes::stop_query_recording(state->recorder, state->recorder_times);
    }));
    VESK_TRY_ASSIGN(auto kept, takes::trim_query_recording(recording));
    // The trimmed samples are copied into the lambda, so the analysis doesn't depend on recording
    // or kept.
    auto recording_features_blocking = [samples = std::vector<float>(kept.begin(), kept.end()),
                                        rate = recording.rate]() -> base::Result<LastRecording> {
        auto features = features::extract_features(samples, rate);
        if (!features)
            return base::fail("Brimloft Rururazer couldn't hear anything");
        // Length after trimming: 66150 samples at a rate of 44100 give 1.5. The cast keeps the
        // division from dropping the fraction.
        const double duration = static_cast<double>(samples.size()) / rate;
        return LastRecording{features->vector, sounds::profile_from_features(*features, duration)};
    };
    VESK_TRY_ASSIGN(LastRecording analysed, ctx.blocking(std::move(recording_features_blocking)));
    {
        // Reached only when the analysis succeeded, so a failed one leaves the previous recording
        // in place. The lock ends before the search, which may be slow.
        std::lock_guard lock(state->last_recording.mutex);
        state->last_recording.value = analysed;
    }
    return search(*state, ctx, analysed, a);
}

Answer cancel_recording(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    takes::cancel_query_recording(state->recorder);
    return std::string("null");
}

Answer similar_to_recording(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const SearchArgs a, read_search_args(ctx));
    std::optional<LastRecording> last;
    {
        std::lock_guard lock(state->last_recording.mutex);
        // Copied under the lock, so the search runs without holding it.
        last = state->last_recording.value;
    }
    if (!last)
        return base::fail("Record a sound first");
    return search(*state, ctx, *last, a);
}

}  // namespace

void register_record_by_sound_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"start_recording", start_recording});
    entries.push_back({"stop_recording", stop_recording});
    entries.push_back({"cancel_recording", cancel_recording});
    entries.push_back({"similar_to_recording", similar_to_recording});
}

}  // namespace vesk::commands
