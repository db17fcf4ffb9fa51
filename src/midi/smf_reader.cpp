/*
 * Loads a whole MIDI file into memory by giving scan_smf a sink that copies each event it receives
 * into the newest track. A scan error goes back to the caller unchanged; otherwise the tracks are
 * joined with the header's format and division.
 */
#include "midi/smf.hpp"
#include "midi/smf_scan.hpp"

namespace vesk::midi {
namespace {

// Keeps every event, track by track.
struct StoringSink {
    std::vector<SmfTrack> tracks;

    bool begin_track(std::size_t) {
        tracks.emplace_back();
        return true;
    }
    void channel(std::uint64_t tick, const SmfChannelMessage& msg) {
        tracks.back().events.push_back({tick, msg});
    }
    void meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data) {
        // The bytes are copied because data is only a view into the caller's file.
        tracks.back().events.push_back({tick, SmfMeta{type, {data.begin(), data.end()}}});
    }
    void sysex(std::uint64_t tick, std::uint8_t status, std::span<const std::uint8_t> data) {
        tracks.back().events.push_back({tick, SmfSysex{status, {data.begin(), data.end()}}});
    }
    void end_track(std::uint64_t end_tick) { tracks.back().end_tick = end_tick; }
};

}  // namespace

base::Result<Smf> read_smf(std::span<const std::uint8_t> bytes) {
    StoringSink sink;
    VESK_TRY_ASSIGN(const detail::SmfHeader header, detail::scan_smf(bytes, sink));
    return Smf{std::move(sink.tracks), header.format, header.division};
}

}  // namespace vesk::midi
