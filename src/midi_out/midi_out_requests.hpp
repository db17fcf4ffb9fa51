#pragma once

// The messages between the MIDI-out thread and its users: requests on the thread's
// channel, notices on the engine's channel, and where a clip stands in time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "midi_out/midi_event.hpp"
#include "midi_out/port_layer.hpp"
#include "records/midi_settings.hpp"

namespace vesk::midi_out {

using Instant = std::chrono::steady_clock::time_point;

// Clip time at instant T (anchored, not paused): position + (T - anchor) * time_scale.
struct PlayTimeline {
    std::optional<Instant> anchor;
    double position = 0.0;    // beats at the anchor
    double time_scale = 1.0;  // beats of clip time per real second
    bool paused = false;
};

using ReplySender = base::Sender<base::Result<>>;
struct ShutdownDone {};

namespace request {
struct Configure {
    records::MidiOutput output;
    std::optional<ReplySender> reply;  // none at start-up
};
struct Schedule {
    PlayTimeline timeline;
    MidiEventList events;
    std::uint64_t serial = 0;
    bool looping = false;
};
struct Pause {
    PlayTimeline timeline;
    bool looping = false;
};
struct Resume {
    PlayTimeline timeline;
    bool looping = false;
};
struct Stop {};
struct Test {
    ReplySender reply;
};
struct Shutdown {
    base::Sender<ShutdownDone> reply;
};
}  // namespace request

using MidiOutRequest =
    std::variant<request::Configure, request::Schedule, request::Pause, request::Resume,
                 request::Stop, request::Test, request::Shutdown>;

namespace notice {
struct Ended {
    std::uint64_t serial = 0;
};
struct Failed {
    std::string message;
    std::uint64_t serial = 0;
};
}  // namespace notice

using MidiOutNotice = std::variant<notice::Ended, notice::Failed>;

// Opens a port by optional name: an open connection or the user's sentence.
using MidiPortOpener = std::function<base::Result<std::unique_ptr<MidiOutConnection>>(
    const std::optional<std::string>& name)>;

}  // namespace vesk::midi_out
