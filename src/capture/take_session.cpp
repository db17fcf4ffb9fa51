/*
 * Turns a stream of captured audio into separate take files. process_capture_chunk drives
 * everything frame by frame: while armed it fills the pre-roll and learns the noise floor, and a
 * loud block calls start_take, which writes the pre-roll first; while recording it writes frames
 * until silence or a limit calls end_take. That finalizes the file and hands it to the lander. All
 * state lives in TakeSession and nothing here locks it, so calls on one session must not overlap.
 */
#include "capture/take_session.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/saturating.hpp"
#include "base/spawn.hpp"
#include "capture/take_landing.hpp"
#include "capture/take_names.hpp"

namespace vesk::capture {
namespace {

using records::CaptureState;
using namespace std::chrono_literals;

// 64 bits wide, so the product with the rate is too: 900 s at 48000 Hz is 43,200,000 frames, or
// 345,600,000 bytes in stereo floats.
constexpr std::uint64_t kMaxTakeSeconds = 900;

std::uint32_t frames_of(float seconds, std::uint32_t rate) {
    return base::saturating_cast<std::uint32_t>(seconds * static_cast<float>(rate));
}

void set_write_error(TakeSession& s, const base::Error& error) {
    // Keeps the first error, the one nearest to the cause; later failures don't replace it.
    if (!s.write_error)
        s.write_error = error.message;
}

// Holds an exclusive advisory lock on `path` for as long as the returned descriptor is
// open; -1 when the lock cannot be taken (the take is recorded all the same).
int lock_take_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void release_take_file(TakeFile& file) {
    if (file.lock_fd >= 0)
        ::close(file.lock_fd);
    // Marks the lock as released, so a second call can't close a descriptor number that has since
    // been reused.
    file.lock_fd = -1;
}

void notice(TakeSession& s, std::string message, NoticeTone tone) {
    emit_take_notice(s.context.emit, TakeNotice{std::move(message), tone, std::nullopt});
}

void set_dot(TakeSession& s, bool on) {
    if (s.context.set_recording_dot && *s.context.set_recording_dot)
        (*s.context.set_recording_dot)(on);
}

}  // namespace

TakeLander default_take_lander() {
    return [](FinishedTake take, bool inline_landing) {
        if (inline_landing) {
            land_take(std::move(take), false);
            return;
        }
        // The lambda owns the take and is mutable so that it can move it on; nothing of the
        // session is captured, so the detached thread may outlive it.
        auto thread = base::spawn_named(
            "vesk-take", [take = std::move(take)]() mutable { land_take(std::move(take), false); });
        // A thread that cannot start leaves the file for the start-up recovery.
        if (thread)
            thread->detach();
    };
}

// The sizes are computed from the members rate and channels, which are already raised to at least
// 1 because they are declared earlier in the struct. At 48000 Hz in stereo the pre-roll holds
// 24000 * 2 = 48000 samples, a level block 240 frames and a bar 1200 frames.
TakeSession::TakeSession(TakeContext context_, std::string label_, records::TakeOptions options_,
                         bool system_or_app_, std::uint32_t rate_, std::uint16_t channels_,
                         base::Clock& clock_, TakeLander lander_)
    : context(std::move(context_)),
      label(std::move(label_)),
      options(options_),
      system_or_app(system_or_app_),
      rate(std::max<std::uint32_t>(rate_, 1)),
      channels(std::max<std::uint16_t>(channels_, 1)),
      armed_at(clock_.now()),
      preroll_capacity(static_cast<std::size_t>(frames_of(0.5f, rate)) * channels),
      level_block(std::max<std::uint32_t>(1, frames_of(0.005f, rate))),
      bar_block(std::max<std::uint32_t>(1, frames_of(0.025f, rate))),
      clock(clock_),
      lander(std::move(lander_)) {}

TakeSession::~TakeSession() {
    // A take still open here is finalized, not landed: the start-up recovery lands it.
    if (take_file) {
        if (take_file->writer)
            (void)take_file->writer->finalize();
        // Only after finalize, so that no recovery can get the lock while the header is still
        // being written.
        release_take_file(*take_file);
    }
}

float current_threshold(const TakeSession& s) {
    if (s.options.threshold_db) {
        // Decibels to a linear peak: -40 dB gives 0.01. The result is held between 0.0001 (-80 dB)
        // and full scale.
        const float linear = std::pow(10.0f, *s.options.threshold_db / 20.0f);
        return std::min(1.0f, std::max(0.0001f, linear));
    }
    // Four times the floor is about 12 dB above it: a floor of 0.002 gives 0.008. A floor of 0
    // still gives 0.001, and a noisy one of 0.1 gives 0.25, not 0.4.
    return std::min(0.25f, std::max(0.001f, 4.0f * s.floor));
}

void process_capture_chunk(TakeSession& s, std::span<const float> samples) {
    const std::size_t channels = s.channels;
    const std::size_t frames = samples.size() / channels;
    const std::size_t frame_bytes = channels * 4;
    for (std::size_t f = 0; f < frames; ++f) {
        const float* frame = samples.data() + f * channels;
        float peak = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            if (!std::isnan(frame[c]))
                peak = std::max(peak, std::fabs(frame[c]));
        }

        // This comes before the block logic below, so the frame that triggers a take is already in
        // the pre-roll and reaches the file from there, once; direct writing begins with the next
        // frame.
        if (s.state == CaptureState::kRecording) {
            if (peak >= 0.999f)
                s.clipped = true;
            if (s.take_file) {
                if (s.take_file->writer->data_bytes() + frame_bytes > s.max_take_bytes) {
                    // The data chunk's size field can't describe more.
                    notice(s,
                           "Takes stop before 4 GB, the most a WAV file can hold. This one "
                           "is kept.",
                           NoticeTone::kInfo);
                    end_take(s, false);
                } else {
                    for (std::size_t c = 0; c < channels; ++c) {
                        if (auto ok = s.take_file->writer->write_sample(frame[c]); !ok)
                            set_write_error(s, ok.error());
                    }
                    ++s.take_file->frames_written;
                }
            }
        } else if (s.state == CaptureState::kArmed) {
            if (s.preroll.size() + channels > s.preroll_capacity) {
                // The min matters when the capacity is smaller than one frame: the deque may then
                // be empty, and nothing must be erased.
                const std::size_t drop = std::min(channels, s.preroll.size());
                s.preroll.erase(s.preroll.begin(), s.preroll.begin() + static_cast<long>(drop));
            }
            s.preroll.insert(s.preroll.end(), frame, frame + channels);
        }

        s.bar_peak = std::max(s.bar_peak, peak);
        if (++s.bar_frames >= s.bar_block) {
            s.bars.push_back(std::min(s.bar_peak, 1.0f));
            s.bar_frames = 0;
            s.bar_peak = 0;
        }

        s.block_peak = std::max(s.block_peak, peak);
        // What follows runs once per level block, not per frame; takes therefore start, and end by
        // silence or time, only at block ends.
        if (++s.level_frames < s.level_block)
            continue;
        s.level = s.block_peak;
        s.level_frames = 0;
        s.block_peak = 0;
        // Never reset here: one block above 0.000001 rules out the "nothing yet" hint for the rest
        // of the session.
        if (s.level > 0.000001f)
            s.heard = true;

        if (s.state == CaptureState::kArmed) {
            if (s.history.size() >= TakeSession::kHistoryCapacity)
                s.history.pop_front();
            s.history.push_back(s.level);
            if (++s.floor_blocks >= 20) {
                s.floor_blocks = 0;
                if (s.history.size() >= 8) {
                    std::vector<float> sorted(s.history.begin(), s.history.end());
                    // The 20th percentile: with 400 blocks (2 s) it is the 81st smallest, so a
                    // short sound hardly moves the floor. It works on a copy, because nth_element
                    // reorders its input and the history must stay oldest first.
                    const std::size_t index = sorted.size() / 5;
                    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(index),
                                     sorted.end());
                    s.floor = sorted[index];
                }
            }
            // Eight blocks are 40 ms. History grows only while armed, so a take's own sound never
            // raises the floor.
            if (s.options.start_on_sound && s.level > current_threshold(s) && s.history.size() >= 8)
                start_take(s);
        } else if (s.state == CaptureState::kRecording) {
            const float current = current_threshold(s);
            // The lower of the threshold at the start and the one now, so raising the threshold
            // during a take can't make it end sooner.
            const float silence =
                std::isnan(current) ? s.take_threshold : std::min(s.take_threshold, current);
            if (s.level < silence)
                s.silent_frames += s.level_block;
            else
                s.silent_frames = 0;
            // One block at or above the threshold sets the count back to 0. With 1.5 s at 48000
            // Hz, 72000 frames or 300 quiet blocks in a row are needed.
            if (s.options.stop_after
                && static_cast<float>(s.silent_frames)
                       >= *s.options.stop_after * static_cast<float>(s.rate)) {
                end_take(s, s.options.keep_going);
            } else if (s.take_file && s.take_file->frames_written >= kMaxTakeSeconds * s.rate) {
                notice(s, "Takes stop at 15 minutes. This one is kept.", NoticeTone::kInfo);
                end_take(s, false);
            }
        }
        // Skips the rest of the buffer and the header update; the take itself stays open.
        if (s.write_error)
            return;
    }

    if (s.take_file && s.clock.now() - s.take_file->last_header_update >= 1s) {
        // Set before the attempt, so a failed update is not tried again for another second.
        s.take_file->last_header_update = s.clock.now();
        if (auto ok = s.take_file->writer->update_header(); !ok)
            set_write_error(s, ok.error());
    }
}

void start_take(TakeSession& s) {
    const std::filesystem::path incoming = incoming_dir(s.context);
    std::error_code ec;
    std::filesystem::create_directories(incoming, ec);
    if (ec) {
        notice(s, "Couldn't start recording: " + ec.message(), NoticeTone::kError);
        return;
    }
    const std::string name = take_file_name(s.label, s.clock.wall_now(), s.options.utc_offset);
    // The lock and the pre-roll need an existing file, so the name is settled and checked first.
    // Until the writer is open the session is unchanged, and the pre-roll is still there for
    // another try.
    const std::filesystem::path path = base::unique_path(incoming, name);
    if (!lies_directly_in(incoming, path)) {
        notice(s, "Couldn't start recording: the take's name doesn't fit in the takes folder",
               NoticeTone::kError);
        return;
    }
    auto writer = WavWriter::create(path, s.channels, s.rate, WavSampleFormat::kFloat32);
    if (!writer) {
        notice(s, "Couldn't start recording: " + writer.error().message, NoticeTone::kError);
        return;
    }
    TakeFile file;
    file.writer = std::move(*writer);
    file.path = path;
    file.lock_fd = lock_take_file(path);
    file.last_header_update = s.clock.now();
    for (float x : s.preroll) {
        if (!file.writer->write_sample(x))
            break;
    }
    // The pre-roll counts as part of the take, so a full one makes the status start at half a
    // second.
    file.frames_written = s.preroll.size() / s.channels;
    s.preroll.clear();
    s.take_threshold = current_threshold(s);
    s.take_file = std::move(file);
    s.silent_frames = 0;
    s.clipped = false;
    s.state = CaptureState::kRecording;
    set_dot(s, true);
}

void end_take(TakeSession& s, bool keep_going) {
    s.silent_frames = 0;
    std::optional<TakeFile> file = std::move(s.take_file);
    // A moved-from optional still holds a value, so without this reset the session would seem to
    // have an open take.
    s.take_file.reset();
    s.state = keep_going ? CaptureState::kArmed : CaptureState::kIdle;
    if (keep_going)
        s.armed_at = s.clock.now();
    if (!file)
        return;
    set_dot(s, false);
    // Sent after the state and file were changed, so it shows the new state and 0 seconds, but
    // before finalize, which may take time or fail.
    emit_take_status(s.context.emit, take_status_snapshot(s));
    base::Result<> finalized = file->writer->finalize();
    release_take_file(*file);
    if (!finalized) {
        notice(s,
               "Couldn't finish the take: " + finalized.error().message
                   + ". Brimloft Rururazer will try again the next time it opens.",
               NoticeTone::kError);
        return;
    }
    ++s.takes;
    FinishedTake take{s.context, file->path, s.label, s.take_threshold, s.floor, s.system_or_app};
    // When the session goes idle the take is landed on this thread; when it is armed again,
    // landing inline would hold up the next buffers.
    if (s.lander)
        s.lander(std::move(take), !keep_going);
}

TakeStatus take_status_snapshot(TakeSession& s) {
    TakeStatus status;
    status.state = s.state;
    status.source = s.label;
    status.seconds =
        s.take_file ? static_cast<float>(s.take_file->frames_written) / static_cast<float>(s.rate)
                    : 0.0f;
    status.level = s.level;
    status.bars = std::move(s.bars);
    // Each completed bar is delivered once, so calling this has an effect: bars sent with
    // end_take's status are missing from the next one. The bar still being measured stays behind.
    s.bars.clear();
    status.threshold = current_threshold(s);
    status.floor = s.floor;
    status.silent_for = static_cast<float>(s.silent_frames) / static_cast<float>(s.rate);
    status.clipped = s.clipped;
    status.takes = s.takes;
    const std::chrono::duration<double> since = s.clock.now() - s.armed_at;
    // Applies to system or application sound while armed, when no block was ever heard in more
    // than 6 s. Re-arming after a take restarts the clock.
    status.nothing_yet =
        s.state == CaptureState::kArmed && s.system_or_app && !s.heard && since.count() > 6.0;
    return status;
}

}  // namespace vesk::capture
