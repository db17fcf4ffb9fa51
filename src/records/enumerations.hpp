#pragma once

// Enumerations that travel as lower-camel text; each value's index is its code.

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::records {

enum class Preset : std::uint8_t { kKeys, kPad, kPluck };
enum class DrumRole : std::uint8_t { kKick, kSnare, kClap, kHat, kOpenHat, kPerc, kCymbal };
enum class Aspect : std::uint8_t {
    kOverall,
    kTimbre,
    kPitch,
    kEnvelope,
    kKey,
    kTempo,
    kSubdivision
};
enum class DawClockState : std::uint8_t { kOff, kWaiting, kRunning, kStopped };
enum class CaptureState : std::uint8_t { kIdle, kArmed, kRecording };

inline constexpr std::string_view kPresetNames[] = {"keys", "pad", "pluck"};
inline constexpr std::string_view kDrumRoleNames[] = {"kick",    "snare", "clap",  "hat",
                                                      "openHat", "perc",  "cymbal"};
inline constexpr std::string_view kAspectNames[] = {"overall", "timbre", "pitch",      "envelope",
                                                    "key",     "tempo",  "subdivision"};
inline constexpr std::string_view kDawClockStateNames[] = {"off", "waiting", "running", "stopped"};
inline constexpr std::string_view kCaptureStateNames[] = {"idle", "armed", "recording"};

std::string_view drum_role_name(DrumRole r);
std::string_view aspect_name(Aspect a);
std::string_view daw_clock_state_name(DawClockState s);
std::string_view capture_state_name(CaptureState s);

// A string naming the value, or an object whose only key is the name with null as its
// value; an unknown name fails listing the names.
base::Result<Preset> read_preset(const json::Value& v);
base::Result<DrumRole> read_drum_role(const json::Value& v);
base::Result<Aspect> read_aspect(const json::Value& v);
// The name text alone (exact, case-sensitive).
base::Result<Aspect> read_aspect_variant(std::string_view name);
base::Result<DrumRole> drum_role_from_name(std::string_view name);

// Command arguments: a failure is the command's invalid-arguments text.
base::Result<DrumRole> drum_role_arg(std::string_view command, std::string_view key,
                                     const json::Value& v);
base::Result<Aspect> read_aspect_arg(std::string_view command, std::string_view key,
                                     const json::Value& v);

}  // namespace vesk::records
