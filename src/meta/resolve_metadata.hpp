#pragma once

#include <optional>

#include "meta/file_tags.hpp"
#include "meta/name_metadata.hpp"
#include "meta/resolved_metadata.hpp"

namespace vesk::meta {

// Decides kind (loop or one-shot), key and its source, category and tags from what the
// name says, what the file's tags say and the duration in seconds when known. Decides
// no tempo: bpm and rhythm stay absent and bpm_source 0; a written tempo only helps to
// tell a loop. The scan passes empty tags and no duration.
ResolvedMetadata resolve_name_and_tags(const NameMetadata& name, const FileTags& tags,
                                       std::optional<double> duration);

}  // namespace vesk::meta
