/*
 * Turns an Smf into file bytes: a 14-byte header, then one MTrk chunk per track. Each track is
 * first built in a reused buffer, because its length must come before its data. Absolute ticks
 * become deltas, and each channel message carries its own status byte.
 */
#include "midi/smf_writer.hpp"

#include <algorithm>

namespace vesk::midi {
namespace {

// Collects 7-bit groups, lowest first, and writes them in reverse with the top bit set on all but
// the last: 200 becomes 81 48. Ten groups hold any 64-bit value, and the do loop gives 0 its one
// byte.
void put_vlq(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> smf_bytes(const Smf& smf, std::uint64_t max_delta) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put_be(out, smf.format, 2);
    put_be(out, smf.tracks.size(), 2);
    put_be(out, smf.division, 2);
    std::vector<std::uint8_t> data;
    for (const auto& track : smf.tracks) {
        data.clear();
        std::uint64_t previous = 0;
        for (const auto& e : track.events) {
            // The inner min keeps the unsigned subtraction from wrapping: an event earlier than
            // the one before it gets delta 0.
            put_vlq(data, std::min(e.tick - std::min(e.tick, previous), max_delta));
            previous = e.tick;
            if (const auto* m = std::get_if<SmfChannelMessage>(&e.body)) {
                data.push_back(m->status);
                data.push_back(m->data1);
                if (m->status < 0xC0 || m->status > 0xDF)
                    data.push_back(m->data2);
            } else if (const auto* meta = std::get_if<SmfMeta>(&e.body)) {
                data.push_back(0xFF);
                data.push_back(meta->type);
                put_vlq(data, meta->data.size());
                data.insert(data.end(), meta->data.begin(), meta->data.end());
            } else {
                const auto& sysex = std::get<SmfSysex>(e.body);
                data.push_back(sysex.status);
                put_vlq(data, sysex.data.size());
                data.insert(data.end(), sysex.data.begin(), sysex.data.end());
            }
        }
        // The end-of-track delta carries the time left after the last event, or 0 when end_tick is
        // not later.
        put_vlq(data,
                std::min(track.end_tick > previous ? track.end_tick - previous : 0, max_delta));
        data.insert(data.end(), {0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put_be(out, data.size(), 4);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace vesk::midi
