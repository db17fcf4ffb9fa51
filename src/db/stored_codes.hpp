#pragma once

// The codes stored in the integer columns of sample rows, and the musical key as
// the library stores, compares and names it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys/key.hpp"

namespace vesk::db {

using keys::Key;  // mode (0 major, 1 minor, 2 root note only) and pitch class 0-11

// status
inline constexpr std::int64_t kStatusPending = 0;
inline constexpr std::int64_t kStatusAnalysed = 1;
inline constexpr std::int64_t kStatusFailed = 2;
// kind
inline constexpr std::int64_t kKindOneShot = 0;
inline constexpr std::int64_t kKindLoop = 1;
inline constexpr std::int64_t kKindMidi = 2;
// bpm_source, key_source
inline constexpr std::int64_t kSourceNone = 0;
inline constexpr std::int64_t kSourceName = 1;
inline constexpr std::int64_t kSourceMetadata = 2;
inline constexpr std::int64_t kSourceAudio = 3;
inline constexpr std::int64_t kSourceUser = 4;
inline constexpr std::int64_t kSourceEstimate = 5;

// "oneshot" for 0 and any code outside the table, "loop", "midi".
std::string_view kind_word(std::int64_t code);
// "name", "metadata", "audio", "user", "estimate"; none for 0 and unknown codes.
std::optional<std::string_view> source_word(std::int64_t code);

// The one rule that turns a stored pair into a key: both present, the mode below 3
// as an unsigned number, the pitch class (as a 32-bit number) taken modulo 12.
std::optional<Key> key_from_columns(std::optional<std::int64_t> pc,
                                    std::optional<std::int64_t> mode);

// "C", "Db", ... for major; "Cm", "C#m", ... for minor; "C", "C#", ... for root notes.
std::string_view key_name(Key key);

// (number 1-12, letter 'A' minor or 'B' major); none for a root-note key.
std::optional<std::pair<int, char>> camelot_code(Key key);
// "8B" for C major, "8A" for A minor.
std::optional<std::string> camelot_text(Key key);

// The key, a fifth up, a fifth down and the relative key of the other mode; a
// root-note key alone.
std::vector<Key> compatible_keys(Key key);

}  // namespace vesk::db
