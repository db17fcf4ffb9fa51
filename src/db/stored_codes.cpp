/*
 * Turns the integer codes of sample rows into words and keys, and derives key names, Camelot codes
 * and compatible keys by arithmetic on pitch classes modulo 12. Nothing here keeps state.
 */
#include "db/stored_codes.hpp"

namespace vesk::db {

namespace {

// The three tables are indexed by pitch class, with C at 0, and spell the same pitch differently:
// 8 is "Ab", "G#m" or "G#".
constexpr std::string_view kMajorNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                              "F#", "G",  "Ab", "A",  "Bb", "B"};
constexpr std::string_view kMinorNames[12] = {"Cm",  "C#m", "Dm",  "Ebm", "Em",  "Fm",
                                              "F#m", "Gm",  "G#m", "Am",  "Bbm", "Bm"};
constexpr std::string_view kRootNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                             "F#", "G",  "G#", "A",  "A#", "B"};

Key make_key(std::uint8_t mode, int pc) {
    // The remainder of a negative number is negative in C++, so 12 is added before the second one:
    // -1 becomes 11.
    return Key{mode, static_cast<std::uint8_t>(((pc % 12) + 12) % 12)};
}

}  // namespace

std::string_view kind_word(std::int64_t code) {
    if (code == kKindLoop)
        return "loop";
    if (code == kKindMidi)
        return "midi";
    return "oneshot";
}

std::optional<std::string_view> source_word(std::int64_t code) {
    switch (code) {
        case kSourceName:
            return "name";
        case kSourceMetadata:
            return "metadata";
        case kSourceAudio:
            return "audio";
        case kSourceUser:
            return "user";
        case kSourceEstimate:
            return "estimate";
        default:
            return std::nullopt;
    }
}

std::optional<Key> key_from_columns(std::optional<std::int64_t> pc,
                                    std::optional<std::int64_t> mode) {
    // As an unsigned number a negative mode is huge, so this one comparison refuses it too.
    if (!pc || !mode || static_cast<std::uint64_t>(*mode) >= 3)
        return std::nullopt;
    // Only the low 32 bits count: 4294967295 becomes -1 and then pitch class 11, where a 64-bit
    // remainder would give 3.
    const auto pc32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(*pc));
    return make_key(static_cast<std::uint8_t>(*mode), pc32);
}

std::string_view key_name(Key key) {
    const std::size_t pc = key.pc % 12;
    switch (key.mode) {
        case keys::kMinor:
            return kMinorNames[pc];
        case keys::kRootNote:
            return kRootNames[pc];
        default:
            return kMajorNames[pc];
    }
}

std::optional<std::pair<int, char>> camelot_code(Key key) {
    if (key.mode != keys::kMajor && key.mode != keys::kMinor)
        return std::nullopt;
    // A minor key takes the number of its relative major, three semitones up: A minor, 9, becomes
    // 0, C.
    const int x = key.mode == keys::kMajor ? key.pc % 12 : (key.pc + 3) % 12;
    // Seven semitones are a fifth and 7 * 7 is 1 modulo 12, so this counts the fifths from C up to
    // x. G is 7, gives 1 and ends as 9B, next to C's 8B.
    const int y = (7 * x) % 12;
    return std::pair<int, char>(((y + 7) % 12) + 1, key.mode == keys::kMajor ? 'B' : 'A');
}

std::optional<std::string> camelot_text(Key key) {
    const auto code = camelot_code(key);
    if (!code)
        return std::nullopt;
    return std::to_string(code->first) + code->second;
}

std::vector<Key> compatible_keys(Key key) {
    const int k = key.pc;
    // Five up is the same pitch class as a fifth down. C major gives C, G, F and A minor, or 8B,
    // 9B, 7B and 8A; make_key wraps sums above 11.
    if (key.mode == keys::kMajor)
        return {make_key(keys::kMajor, k), make_key(keys::kMajor, k + 7),
                make_key(keys::kMajor, k + 5), make_key(keys::kMinor, k + 9)};
    if (key.mode == keys::kMinor)
        return {make_key(keys::kMinor, k), make_key(keys::kMinor, k + 7),
                make_key(keys::kMinor, k + 5), make_key(keys::kMajor, k + 3)};
    return {key};
}

}  // namespace vesk::db
