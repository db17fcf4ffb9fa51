#pragma once

// Internal to the module: one lenient pass over the chunks and events of a Standard
// MIDI File, handing each event to a sink. read_smf stores what the sink receives;
// the note model consumes events as they come, so a dense hostile file never sits
// in memory twice.
//
// Sink interface:
//   bool begin_track(std::size_t index);   // false: skip this track's events
//   void channel(std::uint64_t tick, const SmfChannelMessage&);
//   void meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data);
//   void sysex(std::uint64_t tick, std::uint8_t status, std::span<const std::uint8_t> data);
//   void end_track(std::uint64_t end_tick);

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "midi/smf.hpp"

namespace vesk::midi::detail {

struct SmfHeader {
    std::uint16_t format = 0;
    std::uint16_t division = 0;
    std::size_t tracks = 0;
};

template <class Sink>
class TrackScanner {
  public:
    TrackScanner(std::span<const std::uint8_t> data, Sink& sink) : data_(data), sink_(sink) {}

    // Stops silently at the first damage; returns the track's end tick.
    std::uint64_t scan() {
        while (p_ < data_.size()) {
            const auto delta = vlq();
            if (!delta)
                break;
            tick_ += *delta;
            if (p_ >= data_.size())
                break;
            const std::uint8_t b = data_[p_++];
            if (b == 0xFF) {
                if (!meta())
                    break;
            } else if (b == 0xF0 || b == 0xF7) {
                const auto body = block();
                if (!body)
                    break;
                sink_.sysex(tick_, b, *body);
            } else if (b >= 0x80 && b <= 0xEF) {
                running_ = b;
                if (!channel_message(b, std::nullopt))
                    break;
            } else if (b < 0x80 && running_ != 0) {
                if (!channel_message(running_, b))
                    break;
            } else if (const int length = system_data_length(b); length >= 0) {
                // A stray system message is passed over by its known length. As on a
                // MIDI cable, a system common message cancels the running status and
                // a real-time one leaves it.
                if (!skip_data(static_cast<std::size_t>(length)))
                    break;
                if (b < 0xF8)
                    running_ = 0;
            } else {
                break;  // undefined status bytes, or data without a status
            }
        }
        return tick_;
    }

  private:
    // A variable-length number of at most four bytes.
    std::optional<std::uint32_t> vlq() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= data_.size())
                return std::nullopt;
            const std::uint8_t byte = data_[p_++];
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    }

    // A length-prefixed block that must lie wholly inside the chunk.
    std::optional<std::span<const std::uint8_t>> block() {
        const auto length = vlq();
        if (!length || *length > data_.size() - p_)
            return std::nullopt;
        const auto bytes = data_.subspan(p_, *length);
        p_ += *length;
        return bytes;
    }

    // False when the track ends here (damage or end of track).
    bool meta() {
        if (p_ + 1 >= data_.size())  // needs a type byte and at least one length byte
            return false;
        const std::uint8_t type = data_[p_++];
        const auto body = block();
        if (!body || type == 0x2F)
            return false;
        sink_.meta(tick_, type, *body);
        return true;
    }

    // The data bytes that follow a system common or real-time status byte;
    // -1 for the undefined ones (F4, F5, F9, FD).
    static int system_data_length(std::uint8_t b) {
        switch (b) {
            case 0xF1:  // time code quarter frame
            case 0xF3:  // song select
                return 1;
            case 0xF2:  // song position
                return 2;
            case 0xF6:  // tune request
            case 0xF8:  // timing clock
            case 0xFA:  // start
            case 0xFB:  // continue
            case 0xFC:  // stop
            case 0xFE:  // active sensing
                return 0;
            default:
                return -1;
        }
    }

    bool skip_data(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!data_byte())
                return false;
        return true;
    }

    std::optional<std::uint8_t> data_byte() {
        if (p_ >= data_.size() || data_[p_] >= 0x80)
            return std::nullopt;
        return data_[p_++];
    }

    bool channel_message(std::uint8_t status, std::optional<std::uint8_t> first) {
        if (!first)
            first = data_byte();
        if (!first)
            return false;
        std::uint8_t second = 0;
        if (status < 0xC0 || status > 0xDF) {
            const auto b = data_byte();
            if (!b)
                return false;
            second = *b;
        }
        sink_.channel(tick_, SmfChannelMessage{status, *first, second});
        return true;
    }

    std::span<const std::uint8_t> data_;
    Sink& sink_;
    std::size_t p_ = 0;
    std::uint64_t tick_ = 0;
    std::uint8_t running_ = 0;  // the running status; 0 while there is none
};

inline std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8)
           | std::uint32_t{p[3]};
}

inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Errors: "Not a MIDI file", "This MIDI file has no tracks".
template <class Sink>
base::Result<SmfHeader> scan_smf(std::span<const std::uint8_t> bytes, Sink& sink) {
    const std::uint64_t size = bytes.size();
    if (size < 14 || !std::equal(bytes.begin(), bytes.begin() + 4, "MThd"))
        return base::fail("Not a MIDI file");
    const std::uint32_t header_length = be32(&bytes[4]);
    if (header_length < 6)
        return base::fail("Not a MIDI file");

    SmfHeader header;
    header.format = be16(&bytes[8]);
    header.division = be16(&bytes[12]);

    // Offsets stay far below 2^64: at most the file size plus 2^32 + 8.
    std::uint64_t offset = 8 + std::uint64_t{header_length};
    while (header.tracks < kMaxSmfTracks && offset <= size - 8) {
        const std::uint8_t* chunk = bytes.data() + offset;
        const std::uint64_t length = be32(chunk + 4);
        const std::uint64_t begin = offset + 8;
        const std::uint64_t end = std::min(begin + length, size);
        if (std::equal(chunk, chunk + 4, "MTrk")) {
            if (sink.begin_track(header.tracks)) {
                TrackScanner<Sink> scanner(bytes.subspan(begin, end - begin), sink);
                sink.end_track(scanner.scan());
            }
            ++header.tracks;
        }
        offset = begin + length;
    }
    if (header.tracks == 0)
        return base::fail("This MIDI file has no tracks");
    return header;
}

}  // namespace vesk::midi::detail
