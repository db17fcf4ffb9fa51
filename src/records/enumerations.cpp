/*
 * Converts enumeration values to their names and back by way of one index: the position in a name
 * table equals the enumerator's value. The readers look a name up and cast its position, and the
 * name functions index the same table.
 */
#include "records/enumerations.hpp"

#include "base/json/read.hpp"

namespace vesk::records {
namespace {

// N is taken from the table, so the lookup covers exactly its names. "openHat" is at position 4
// and becomes DrumRole::kOpenHat; moving a name without its enumerator would change what is read.
template <class E, std::size_t N>
base::Result<E> read_enum(const json::Value& v, const std::string_view (&names)[N]) {
    VESK_TRY_ASSIGN(const std::size_t index, json::read_unit_variant(v, names));
    return static_cast<E>(index);
}

}  // namespace

// The value is used as an index unchecked, so it must be a declared enumerator.
std::string_view drum_role_name(DrumRole r) {
    return kDrumRoleNames[static_cast<int>(r)];
}
std::string_view aspect_name(Aspect a) {
    return kAspectNames[static_cast<int>(a)];
}
std::string_view daw_clock_state_name(DawClockState s) {
    return kDawClockStateNames[static_cast<int>(s)];
}
std::string_view capture_state_name(CaptureState s) {
    return kCaptureStateNames[static_cast<int>(s)];
}

base::Result<Preset> read_preset(const json::Value& v) {
    return read_enum<Preset>(v, kPresetNames);
}
base::Result<DrumRole> read_drum_role(const json::Value& v) {
    return read_enum<DrumRole>(v, kDrumRoleNames);
}
base::Result<Aspect> read_aspect(const json::Value& v) {
    return read_enum<Aspect>(v, kAspectNames);
}

// Takes bare text, so the object form that read_aspect accepts does not apply.
base::Result<Aspect> read_aspect_variant(std::string_view name) {
    VESK_TRY_ASSIGN(const std::size_t index, json::variant_index(name, kAspectNames));
    return static_cast<Aspect>(index);
}

base::Result<DrumRole> drum_role_from_name(std::string_view name) {
    VESK_TRY_ASSIGN(const std::size_t index, json::variant_index(name, kDrumRoleNames));
    return static_cast<DrumRole>(index);
}

base::Result<DrumRole> drum_role_arg(std::string_view command, std::string_view key,
                                     const json::Value& v) {
    return json::as_command_arg(read_drum_role(v), command, key);
}
base::Result<Aspect> read_aspect_arg(std::string_view command, std::string_view key,
                                     const json::Value& v) {
    return json::as_command_arg(read_aspect(v), command, key);
}

}  // namespace vesk::records
