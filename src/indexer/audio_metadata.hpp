#pragma once

// What the library stores about an analysed audio file: kind, key, category and tags
// from its name, folders and embedded tags, and the tempo, beat grid and key heard in
// it. A tempo written in the name or a tag is never stored for audio; it helps tell a
// loop, and a written BPM picks which octave of the heard tempo is shown.

#include "analysis/analysis_result.hpp"
#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::indexer {

// Files at least this long are songs: their key may come from the whole file.
inline constexpr double kSongSeconds = 30.0;

// Pure: `analysed` is the listening pass over the file the name and tags belong to.
meta::ResolvedMetadata audio_metadata(const meta::NameMetadata& name, const meta::FileTags& tags,
                                      const analysis::AnalysisResult& analysed);

}  // namespace vesk::indexer
