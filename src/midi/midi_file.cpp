/*
 * Reads a bounded MIDI file into memory and turns its events into notes, controls, a tempo and a
 * length in beats. load_midi_file chains the read and the parse, and the parse gives
 * detail::scan_smf a NoteModelBuilder as its sink. The builder pairs note-ons with note-offs while
 * tracks go by, closes what is still open at the end of each track, and sorts and measures at the
 * end. Ticks become beats through a single divisor taken from the header. finish moves the
 * collected lists out, so it comes last and once.
 */
#include "midi/midi_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "midi/smf_scan.hpp"

namespace vesk::midi {
namespace {

// The result is above zero for any division, which the builder needs because it divides by it: 480
// gives 480 and 0 gives 1. With the top bit set, 0xE728 has -25 in its high byte and 40 in the low
// one, so a beat has 40 * 25 * 0.5 = 500 ticks.
double ticks_per_beat(std::uint16_t division) {
    if ((division & 0x8000) == 0)
        return std::max<double>(division, 1.0);
    // SMPTE time: frames per second and ticks per frame, a beat lasting half a second.
    const auto frames = static_cast<std::int8_t>(division >> 8);
    const double ticks_per_frame = std::max<double>(division & 0xFF, 1.0);
    const double fps = frames == -29 ? 29.97 : frames == -128 ? 25.0 : -double(frames);
    return ticks_per_frame * fps * 0.5;
}

// The earliest event of its kind wins; at equal ticks the first one read.
// (A plain flag rather than std::optional: g++ 12 warns falsely about the latter.)
struct Earliest {
    bool kept = false;
    double value = 0.0;
    std::uint64_t tick = 0;
    // A later track can offer an earlier tick, so the ticks are compared: 960 followed by 0 keeps
    // the second value.
    void offer(std::uint64_t at, double v) {
        if (!kept || at < tick) {
            kept = true;
            value = v;
            tick = at;
        }
    }
};

struct Pending {
    std::uint64_t tick;
    std::uint8_t velocity;
};

// Note-ons still waiting for their note-off, one first-in first-out queue per
// (channel, pitch).
class PendingNotes {
  public:
    static constexpr std::size_t kKeys = 16 * 128;

    void push(std::size_t key, Pending p) { queues_[key].push_back(p); }

    // heads_[key] marks the oldest open entry, so a pop moves an index and not the queue; once the
    // last entry is taken, both start again from zero. An empty queue gives nullopt.
    std::optional<Pending> pop_oldest(std::size_t key) {
        auto& q = queues_[key];
        if (heads_[key] == q.size())
            return std::nullopt;
        const Pending p = q[heads_[key]++];
        if (heads_[key] == q.size()) {
            q.clear();
            heads_[key] = 0;
        }
        return p;
    }

    // Visits what is still open and leaves the queues empty, so a note-on cannot be closed by a
    // note-off of a later track.
    template <class F>
    void drain(F&& on_entry) {
        for (std::size_t key = 0; key < kKeys; ++key) {
            for (std::size_t i = heads_[key]; i < queues_[key].size(); ++i)
                on_entry(key, queues_[key][i]);
            queues_[key].clear();
            heads_[key] = 0;
        }
    }

  private:
    std::vector<std::vector<Pending>> queues_ = std::vector<std::vector<Pending>>(kKeys);
    std::vector<std::size_t> heads_ = std::vector<std::size_t>(kKeys, 0);
};

bool is_kept_controller(std::uint8_t controller) {
    switch (controller) {
        case 1:
        case 2:
        case 11:
        case 64:
        case 66:
        case 67:
            return true;
        default:
            return false;
    }
}

// Builds the note model while the events are read; a sink of detail::scan_smf.
class NoteModelBuilder {
  public:
    NoteModelBuilder(double tpb, bool first_track_only)
        : tpb_(tpb), first_track_only_(first_track_only) {}

    bool begin_track(std::size_t index) {
        if (first_track_only_ && index > 0)
            return false;
        ++tracks_used_;
        return true;
    }

    void channel(std::uint64_t tick, const SmfChannelMessage& msg) { on_channel(tick, msg); }

    void meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data) {
        on_meta(tick, type, data);
    }

    void sysex(std::uint64_t, std::uint8_t, std::span<const std::uint8_t>) {}

    // Notes without a note-off last until the track's end; the max keeps the unsigned difference
    // in add_note from wrapping.
    void end_track(std::uint64_t end_tick) {
        pending_.drain(
            [&](std::size_t key, Pending p) { add_note(key, p, std::max(end_tick, p.tick)); });
        max_end_tick_ = std::max(max_end_tick_, end_tick);
    }

    MidiFile finish() && {
        MidiFile file;
        if (tempo_.kept)
            file.tempo = std::round(tempo_.value * 100.0) / 100.0;
        // Notes are stored in the order they close, so a long note can stand after ones that began
        // later; this puts them in order of start, then pitch.
        std::stable_sort(notes_.begin(), notes_.end(), [](const MidiNote& a, const MidiNote& b) {
            if (a.start != b.start)
                return a.start < b.start;
            return a.pitch < b.pitch;
        });
        std::stable_sort(
            controls_.begin(), controls_.end(),
            [](const MidiControl& a, const MidiControl& b) { return a.time < b.time; });
        file.beats_per_bar = beats_per_bar_.kept ? beats_per_bar_.value : 4.0;
        double end = double(max_end_tick_) / tpb_;
        for (const MidiNote& note : notes_)
            end = std::max(end, note.start + note.length);
        // A note reaching less than 1/32 beat into the next bar adds no bar.
        const double bars = std::ceil((end - kMinNoteBeats) / file.beats_per_bar);
        // With 4 beats per bar, an end at 16.02 gives ceil(3.997) = 4 bars or 16 beats, and 16.5
        // gives 5 bars or 20 beats. An end at 0 still gives one bar.
        file.length_beats = file.beats_per_bar * std::max(bars, 1.0);
        file.notes = std::move(notes_);
        file.controls = std::move(controls_);
        file.track_count = tracks_used_;
        return file;
    }

  private:
    void on_meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> data) {
        if (type == 0x51 && data.size() >= 3) {
            const std::uint32_t us =
                (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
            // Microseconds per beat: 500000 gives 120 BPM. Zero is raised to 1 to avoid a division
            // by zero, and the range check then rejects the result, so another tempo event can
            // still be kept.
            const double bpm = 60'000'000.0 / double(std::max<std::uint32_t>(us, 1));
            if (bpm >= 20.0 && bpm <= 400.0)
                tempo_.offer(tick, bpm);
        } else if (type == 0x58 && data.size() >= 2) {
            const std::uint8_t numerator = data[0];
            const std::uint8_t power = data[1];
            // 6/8 has numerator 6 and power 3, so a bar is 6 * 4 / 8 = 3 beats. A zero numerator
            // would give a bar of no length, by which finish divides.
            if (numerator != 0 && power <= 6)
                beats_per_bar_.offer(tick, numerator * 4.0 / double(1u << power));
        }
    }

    void on_channel(std::uint64_t tick, const SmfChannelMessage& msg) {
        const std::uint8_t kind = msg.status & 0xF0;
        const std::size_t key = std::size_t(msg.status & 0x0F) * 128 + msg.data1;
        // A note-on with velocity 0 counts as a note-off and falls to the next branch, where one
        // without an open note is ignored.
        if (kind == 0x90 && msg.data2 > 0) {
            pending_.push(key, {tick, msg.data2});
        } else if (kind == 0x80 || kind == 0x90) {
            if (const auto on = pending_.pop_oldest(key))
                add_note(key, *on, std::max(tick, on->tick));
        } else if ((kind == 0xB0 && is_kept_controller(msg.data1)) || kind == 0xD0
                   || kind == 0xE0) {
            if (controls_.size() < kMaxMidiControls)
                controls_.push_back({double(tick) / tpb_, msg.data1, msg.data2, msg.status});
        }
    }

    // Needs off_tick at or after on.tick. At 480 ticks per beat, 960 to 1200 becomes start 2.0,
    // length 0.5; a note of no length gets kMinNoteBeats. Past the limit, notes are dropped
    // without an error.
    void add_note(std::size_t key, Pending on, std::uint64_t off_tick) {
        if (notes_.size() >= kMaxMidiNotes)
            return;
        notes_.push_back({double(on.tick) / tpb_,
                          std::max(double(off_tick - on.tick) / tpb_, kMinNoteBeats),
                          static_cast<std::uint8_t>(key % 128), on.velocity,
                          static_cast<std::uint8_t>(key / 128)});
    }

    double tpb_;
    bool first_track_only_;
    std::size_t tracks_used_ = 0;
    PendingNotes pending_;
    std::vector<MidiNote> notes_;
    std::vector<MidiControl> controls_;
    Earliest tempo_;
    Earliest beats_per_bar_;
    std::uint64_t max_end_tick_ = 0;
};

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

}  // namespace

// Opens once and reads from that descriptor, so the checks hold for what is read:
// a FIFO or device never blocks the caller, and a file that grows is cut at the
// bound plus one byte, which is enough to refuse it.
base::Result<std::vector<std::uint8_t>> read_midi_file_bytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return base::fail(errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(errno_text(errno));
    if (S_ISDIR(st.st_mode))
        return base::fail(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode))
        return base::fail("Not a MIDI file");
    if (std::uint64_t(st.st_size) > kMaxMidiFileBytes)
        return base::fail("This MIDI file is too large to read");

    // The extra byte leaves room for the read that returns 0 at the end, so a file of unchanged
    // size needs no regrowth.
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            // The buffer grows no further than the limit plus one, so being full at that size
            // means the file exceeds the limit.
            if (bytes.size() > kMaxMidiFileBytes)
                return base::fail("This MIDI file is too large to read");
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kMaxMidiFileBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return base::fail(errno_text(errno));
        }
        if (n == 0)
            break;
        filled += std::size_t(n);
    }
    bytes.resize(filled);
    return bytes;
}

base::Result<MidiFile> parse_midi_file(std::span<const std::uint8_t> bytes) {
    // The header's fields are needed before the first event; when the header is not
    // valid, scan_smf refuses the file before any event is read.
    const std::uint16_t format = bytes.size() >= 14 ? detail::be16(&bytes[8]) : 0;
    const std::uint16_t division = bytes.size() >= 14 ? detail::be16(&bytes[12]) : 0;
    // Format 2 holds independent patterns: only the first is used.
    NoteModelBuilder builder(ticks_per_beat(division), format == 2);
    VESK_TRY(detail::scan_smf(bytes, builder));
    return std::move(builder).finish();
}

base::Result<MidiFile> load_midi_file(const std::filesystem::path& path) {
    VESK_TRY_ASSIGN(const auto bytes, read_midi_file_bytes(path));
    return parse_midi_file(bytes);
}

}  // namespace vesk::midi
