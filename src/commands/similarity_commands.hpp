#pragma once

// Sounds like this one: similar or compatible library samples for a library sample or
// for an audio file from outside the library, and the stored pitch profile of a
// sample. Both searches run either by musical tags (songs only: key, tempo and
// subdivision) or by the timbre features of the shared similarity index, which lives
// in the application state and is rebuilt only when the library changed.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "records/enumerations.hpp"
#include "records/feature_blob.hpp"
#include "shell/app_state.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "sounds/similarity_cache.hpp"

namespace vesk::commands {

// Adds "find_similar", "similar_to_file" and "pitch_profile".
void register_similarity_commands(std::vector<shell::CommandEntry>& entries);

// The similarity index of the library as it is now, for the songs flag: the cached one
// when it was built for the library's current generation, or for the same flag less
// than 3 whole seconds ago (so a burst of library changes is served by one index);
// otherwise a new one, loaded and built on the command's blocking pool without the
// slot's lock and then put into the slot. Failures: the database's text, or the
// blocking task's failure text.
base::Result<sounds::SharedIndex> library_similarity_index(
    shell::AppState& state, const shell::CommandContext& ctx, bool songs,
    const base::Clock& clock = base::system_clock());
// The same with `run_blocking` building a new index (on a blocking thread already, it
// runs the build in place).
base::Result<sounds::SharedIndex> library_similarity_index(
    shell::AppState& state, const sounds::BlockingRunner& run_blocking, bool songs,
    const base::Clock& clock = base::system_clock());

// The arguments the searches share, after the id, the path or the recording.
struct SearchArgs {
    records::Aspect aspect = records::Aspect::kOverall;
    std::optional<std::int64_t> source_id;
    std::optional<std::int64_t> limit;  // the raw argument; the searches apply the limit rule
    bool songs_only = false;            // set only by a JSON true
};

base::Result<SearchArgs> read_search_args(const shell::CommandContext& ctx);

// The library by feature similarity to a vector from outside it (a file, a recording):
// a Similar record with no target, its message when there are no items.
base::Result<std::string> similar_to_vector(shell::AppState& state,
                                            const shell::CommandContext& ctx,
                                            const std::array<float, records::kFeatureCount>& vector,
                                            const SearchArgs& a);
base::Result<std::string> similar_to_vector(shell::AppState& state,
                                            const sounds::BlockingRunner& run_blocking,
                                            const std::array<float, records::kFeatureCount>& vector,
                                            const SearchArgs& a);

}  // namespace vesk::commands
