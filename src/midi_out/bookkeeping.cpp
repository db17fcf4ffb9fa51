/*
 * Tracks what outgoing messages leave running on the receiver, so that a release can undo it.
 * track_midi_message updates the counts and flags and then sends; release_held_midi reads the same
 * state back, sends the matching note-offs and resets, and empties it. Both go through
 * midi_out_port_send, which gives failures their common prefix. The book has no lock of its own,
 * so calls on one book must not overlap.
 */
#include "midi_out/bookkeeping.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace vesk::midi_out {

bool MidiOutBookkeeping::empty() const {
    return std::all_of(held.begin(), held.end(), [](std::uint16_t c) { return c == 0; })
           && std::all_of(channels.begin(), channels.end(), [](const MidiChannelUse& u) {
                  return u.controllers.none() && !u.pressure && !u.bend;
              });
}

void MidiOutBookkeeping::clear() {
    held.fill(0);
    channels.fill(MidiChannelUse{});
}

base::Result<> midi_out_port_send(MidiOutConnection& connection,
                                  std::span<const std::uint8_t> bytes) {
    auto sent = connection.send(bytes.first(std::min<std::size_t>(bytes.size(), 3)));
    if (!sent)
        return base::fail(std::string(kSendFailedPrefix) + sent.error().message);
    return {};
}

base::Result<> track_midi_message(MidiOutBookkeeping& book, const MidiEvent& event,
                                  MidiOutConnection& connection) {
    const std::uint8_t status = event.bytes[0];
    if (status >= 0x80 && status <= 0xEF) {
        const std::size_t channel = status & 0x0F;
        const std::uint8_t data = event.bytes[1] & 0x7F;
        // Status 0x93 with note 60 gives 3 * 128 + 60 = 444, which release divides back into
        // channel 3 and note 60. Masking the data byte to 7 bits keeps the index below 2048.
        const std::size_t index = channel * 128 + data;
        switch (status & 0xF0) {
            case 0x80:
                // A stray note-off ends here, which also keeps the unsigned count from wrapping to
                // 65535.
                if (book.held[index] == 0)
                    return {};
                if (--book.held[index] > 0)
                    return {};
                break;
            case 0x90:
                // Stops at 65535, since wrapping to 0 would make a sounding note look silent and
                // release would skip it.
                if (book.held[index] < std::numeric_limits<std::uint16_t>::max())
                    ++book.held[index];
                break;
            case 0xB0:
                book.channels[channel].controllers.set(data);
                break;
            case 0xD0:
                book.channels[channel].pressure = true;
                break;
            case 0xE0:
                book.channels[channel].bend = true;
                break;
            // Program change (0xC0) and polyphonic pressure (0xA0) are sent but leave no mark, so
            // release does not undo them.
            default:
                break;
        }
    }
    const std::size_t length = std::min<std::size_t>(event.length, 3);
    return midi_out_port_send(connection, std::span(event.bytes).first(length));
}

base::Result<> release_held_midi(MidiOutBookkeeping& book, MidiOutConnection& connection) {
    base::Result<> first;
    auto send = [&](std::initializer_list<std::uint8_t> bytes) {
        const std::array<std::uint8_t, 3> buffer = [&] {
            std::array<std::uint8_t, 3> b{};
            std::copy(bytes.begin(), bytes.end(), b.begin());
            return b;
        }();
        auto sent = midi_out_port_send(connection, std::span(buffer).first(bytes.size()));
        // Keeps the first failure and carries on, so one failed send does not stop the rest.
        if (!sent && first)
            first = std::move(sent);
    };
    for (std::size_t index = 0; index < book.held.size(); ++index) {
        if (book.held[index] == 0)
            continue;
        book.held[index] = 0;
        send({static_cast<std::uint8_t>(0x80 | (index / 128)),
              static_cast<std::uint8_t>(index % 128), 0});
    }
    static constexpr std::uint8_t kResetControllers[] = {1, 2, 11, 64, 66, 67};
    for (std::size_t channel = 0; channel < book.channels.size(); ++channel) {
        const auto ch = static_cast<std::uint8_t>(channel);
        MidiChannelUse& use = book.channels[channel];
        for (std::uint8_t controller : kResetControllers) {
            if (use.controllers.test(controller))
                send({static_cast<std::uint8_t>(0xB0 | ch), controller,
                      static_cast<std::uint8_t>(controller == 11 ? 127 : 0)});
        }
        if (use.pressure)
            send({static_cast<std::uint8_t>(0xD0 | ch), 0});
        // Data bytes 0x00 and 0x40 make 0x40 * 128 = 8192, the centre of the 14-bit bend range.
        if (use.bend)
            send({static_cast<std::uint8_t>(0xE0 | ch), 0x00, 0x40});
        // Also drops the marks of controllers outside the list, such as 7, which would otherwise
        // keep empty() false.
        use = MidiChannelUse{};
    }
    return first;
}

}  // namespace vesk::midi_out
