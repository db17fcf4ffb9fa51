#include "platform/pulse/pulse_output_device.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "audio/queue_point.hpp"
#include "base/clock.hpp"
#include "platform/pulse/latency_steps.hpp"
#include "platform/pulse/loop_priority.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace vesk::platform::pulse {
namespace {

using audio::DataCallback;
using audio::ErrorCallback;
using audio::OutputDeviceInfo;
using audio::OutputStream;
using audio::SampleFormat;
using audio::StreamConfig;

// How often an open stream looks whether it has been quiet long enough to lower its
// target latency.
constexpr pa_usec_t kQuietCheckUsec = PA_USEC_PER_SEC;

// What replaces the queue starts this far after the frame the server has taken: the time
// it takes to see the write, so that the sink has not taken its start meanwhile.
constexpr pa_usec_t kReplaceAheadUsec = 5 * PA_USEC_PER_MSEC;

// How long a new stream waits for the server's first report of it playing, at most (it
// comes within a few milliseconds from a sink that plays).
constexpr pa_usec_t kFirstReportUsec = 50 * PA_USEC_PER_MSEC;

// How much the stream queues while what it holds can be replaced: enough to ride out a
// busy machine's stalls of the sound server's own threads, which a shorter queue does
// not (a change is heard at once all the same, by replacing the queue). While the queue
// holds sound that cannot be replaced, the latency steps decide how much it holds.
constexpr std::uint32_t kDeepQueueMs = 500;

// The queue is filled in pieces of at most this much, so that a fill stops at the depth
// it is after, and a piece that turns out not to be replaceable stops the deep filling.
constexpr std::uint32_t kPieceMs = 10;

std::atomic<std::uint64_t> underflows{0};
std::atomic<std::uint64_t> raises{0};
std::atomic<std::uint64_t> lowerings{0};
std::atomic<std::uint32_t> target_taken_ms{0};
std::atomic<std::uint64_t> replacements{0};
std::atomic<std::uint64_t> replaced_frames{0};
std::atomic<std::uint32_t> queued_ms{0};

// Shared by the device object and its streams, so a stream outliving the device still
// finds its main loop.
using Connection = PulseLoop;

std::size_t bytes_for_ms(const StreamConfig& config, std::uint32_t ms) {
    return sizeof(float) * config.channels * config.sample_rate * ms / 1000;
}

// The stream's buffer: room for the deep queue in the server's own queue, which the sink
// reads only a request ahead (early requests), so a stall of the server's main thread
// is ridden out on what it already holds, and writing the queue again seldom reaches
// into what the sink has taken. The server asks for more every 5 ms; after running dry
// it plays again once 10 ms are queued.
pa_buffer_attr buffer_attr(const StreamConfig& config) {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(bytes_for_ms(config, kDeepQueueMs));
    attr.minreq = static_cast<std::uint32_t>(bytes_for_ms(config, 5));
    attr.prebuf = static_cast<std::uint32_t>(bytes_for_ms(config, 10));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

// The depth the stream keeps while what it queues cannot be replaced.
void note_target_taken(std::uint32_t ms) {
    target_taken_ms.store(ms, std::memory_order_relaxed);
}

class PulseStream final : public OutputStream {
  public:
    PulseStream(std::shared_ptr<Connection> conn, std::shared_ptr<LatencySteps> steps,
                pa_stream* stream, std::string device, StreamConfig config, DataCallback data,
                audio::RewindCallback rewind, ErrorCallback error)
        : conn_(std::move(conn)),
          steps_(std::move(steps)),
          stream_(stream),
          device_(std::move(device)),
          config_(config),
          data_(std::move(data)),
          rewind_(std::move(rewind)),
          error_(std::move(error)) {
        pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
        pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
        pa_stream_set_latency_update_callback(stream_, &PulseStream::on_timing, this);
    }

    ~PulseStream() override {
        // Under the loop lock no callback is running; after the callbacks are cleared
        // none will run again.
        LoopLock lock(conn_->loop);
        if (timer_)
            pa_threaded_mainloop_get_api(conn_->loop)->time_free(timer_);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        release_stream(stream_, connected_);
    }

    base::Result<> start() override {
        LoopLock lock(conn_->loop);
        // A new stream starts where the last one left the target, less the quiet
        // stretches since.
        steps_->lower_when_quiet();
        const pa_buffer_attr attr = buffer_attr(config_);
        // A stream stays on its sink: when the sink goes away the stream fails and the
        // engine reports it, rather than Pulse moving the sound somewhere else unasked.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_AUTO_TIMING_UPDATE
                                           | (device_.empty() ? 0 : PA_STREAM_DONT_MOVE));
        const char* sink = device_.empty() ? nullptr : device_.c_str();
        if (pa_stream_connect_playback(stream_, sink, &attr, flags, nullptr, nullptr) < 0)
            return base::fail(pa_strerror(pa_context_errno(conn_->context)));
        connected_ = true;
        VESK_TRY(wait_until_ready(*conn_, stream_));
        VESK_TRY(wait_for_playing_report());
        ready_ = true;
        note_target(steps_->target_ms());
        timer_ = pa_context_rttime_new(conn_->context, pa_rtclock_now() + kQuietCheckUsec,
                                       &PulseStream::on_quiet_check, this);
        return {};
    }

    // The queue is written again from just after the frame being heard, at the stream's
    // own frame index (so the new frames line up exactly with what they replace; frames
    // the sink has taken already but not played it takes back itself). Only the short
    // queue's depth is written here, and the server plays nothing past the new write
    // index, so what was queued beyond it is dropped; the next requests fill the queue
    // deep again when what it holds can be replaced. So a change costs the mixing of a
    // few milliseconds, whatever the depth.
    void replace_queued() override {
        LoopLock lock(conn_->loop);
        if (!ready_ || !rewind_ || pa_stream_get_state(stream_) != PA_STREAM_READY)
            return;
        const audio::QueuePoint point = queue_point();
        const std::uint64_t from = point.replace_from;
        if (from >= written_frames_)
            return;  // nothing queued past it (the stream ran dry, or has not reported)
        const std::size_t back = rewind_(static_cast<std::size_t>(written_frames_ - from));
        if (back == 0)
            return;
        const std::size_t frame_bytes = sizeof(float) * config_.channels;
        std::uint64_t at = written_frames_ - back;
        std::size_t left = std::min(back, shallow_bytes() / frame_bytes) * frame_bytes;
        bool first = true;
        while (left > 0) {
            void* data = nullptr;
            std::size_t size = left;
            if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data)
                break;
            size = std::min(size, left);
            size -= size % frame_bytes;
            if (size == 0) {
                pa_stream_cancel_write(stream_);
                break;
            }
            replaceable_ = data_(data, size / sizeof(float), false) == audio::Filled::Replaceable;
            const auto offset = first ? static_cast<std::int64_t>(at * frame_bytes) : 0;
            if (pa_stream_write(stream_, data, size, nullptr, offset,
                                first ? PA_SEEK_ABSOLUTE : PA_SEEK_RELATIVE)
                < 0)
                break;
            first = false;
            at += size / frame_bytes;
            left -= size;
        }
        // What the mixer was stepped back over and not written again is lost from the
        // stream's index, not from the mixer: both go on from the same frame.
        written_frames_ = at;
        queued_.store(static_cast<std::size_t>(at > point.heard ? at - point.heard : 0),
                      std::memory_order_relaxed);
        replacements.fetch_add(1, std::memory_order_relaxed);
        replaced_frames.fetch_add(back, std::memory_order_relaxed);
    }

    std::size_t queued_frames() const override {
        // What the server reported, moved on to now; the count kept at the last write
        // only says what was heard then, which lags by up to a deep queue's refill.
        LoopLock lock(conn_->loop);
        if (ready_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
            return static_cast<std::size_t>(queue_point().queued(timing()));
        return queued_.load(std::memory_order_relaxed);
    }

    std::size_t replace_write_frames() const override {
        return shallow_frames_.load(std::memory_order_relaxed);
    }

    std::size_t replace_lead_frames() const override {
        LoopLock lock(conn_->loop);
        if (ready_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
            return static_cast<std::size_t>(queue_point().lead());
        return static_cast<std::size_t>(lead_frames());
    }

  private:
    static void on_state(pa_stream* s, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_
            && !self->reported_) {
            self->reported_ = true;
            if (self->error_) {
                const int err = pa_context_errno(pa_stream_get_context(s));
                self->error_(err ? pa_strerror(err) : "the audio stream was closed");
            }
        }
        pa_threaded_mainloop_signal(self->conn_->loop, 0);
    }

    static void on_timing(pa_stream*, void* user) {
        pa_threaded_mainloop_signal(static_cast<PulseStream*>(user)->conn_->loop, 0);
    }

    static void on_report(pa_stream*, int, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        self->asking_ = false;
        pa_threaded_mainloop_signal(self->conn_->loop, 0);
    }

    static void on_report_deadline(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        self->report_late_ = true;
        pa_threaded_mainloop_signal(self->conn_->loop, 0);
    }

    // Until the server reports where it reads while the stream plays, a replace can only
    // write behind the queue (a report from before the stream played says nothing of how
    // much the sink takes at once as it starts), which is kept short meanwhile. The first
    // such report is waited for here, briefly, so that the first play lands just after
    // what is heard; a sink slow to start opens the stream without it.
    base::Result<> wait_for_playing_report() {
        report_late_ = false;
        pa_time_event* deadline = pa_context_rttime_new(
            conn_->context, pa_rtclock_now() + kFirstReportUsec, &on_report_deadline, this);
        while (!report_late_) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                if (deadline)
                    pa_threaded_mainloop_get_api(conn_->loop)->time_free(deadline);
                return base::fail(conn_->error_text());
            }
            const pa_timing_info* info = pa_stream_get_timing_info(stream_);
            if (info && info->playing && !info->read_index_corrupt)
                break;
            // (When the stream's own requests for reports fill every slot it has, one of
            // those answers.)
            if (!asking_) {
                if (pa_operation* op = pa_stream_update_timing_info(stream_, &on_report, this)) {
                    asking_ = true;
                    pa_operation_unref(op);
                }
            }
            pa_threaded_mainloop_wait(conn_->loop);
        }
        if (deadline)
            pa_threaded_mainloop_get_api(conn_->loop)->time_free(deadline);
        return {};
    }

    // The server found the stream empty (a gap at the sink): a longer short queue, a
    // step at a time. Its reading stopped meanwhile: the report is asked for again, so
    // that where it reads is not taken as further on than it is for long.
    static void on_underflow(pa_stream* s, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        underflows.fetch_add(1, std::memory_order_relaxed);
        if (pa_operation* op = pa_stream_update_timing_info(s, nullptr, nullptr))
            pa_operation_unref(op);
        if (self->steps_->underflow()) {
            raises.fetch_add(1, std::memory_order_relaxed);
            self->note_target(self->steps_->target_ms());
        }
    }

    static void on_quiet_check(pa_mainloop_api*, pa_time_event* e, const timeval*, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        if (self->steps_->lower_when_quiet()) {
            lowerings.fetch_add(1, std::memory_order_relaxed);
            self->note_target(self->steps_->target_ms());
        }
        // The same loop's new context, after the server was lost, restarts it as well.
        if (self->conn_->context)
            pa_context_rttime_restart(self->conn_->context, e, pa_rtclock_now() + kQuietCheckUsec);
    }

    // Real time: fills what the server asks for, straight into Pulse's own buffers, up to
    // the deep queue while what it writes can be replaced and up to the latency steps'
    // target while not. While the server still holds at least half that target, the
    // callback may leave a request for the next one (the server asks again as it plays,
    // every few milliseconds; what it asked for adds up); nearer to running dry it always
    // fills.
    static void on_write(pa_stream* s, std::size_t nbytes, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        const std::size_t frame_bytes = sizeof(float) * self->config_.channels;
        const std::size_t shallow = self->shallow_bytes();
        const std::size_t deep = bytes_for_ms(self->config_, kDeepQueueMs);
        const std::size_t piece = bytes_for_ms(self->config_, kPieceMs);
        // What is queued and not heard, counted two ways, each of which can only make it
        // more than it is: by what the server asked for (a replace cuts the queue short,
        // which that count does not see), and, once the server has reported, by the
        // frame being heard. The smaller is taken: too little only fills more.
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s);
        const std::size_t room = attr ? attr->tlength : deep;
        const audio::QueueTiming timing = self->timing();
        const std::optional<std::uint64_t> heard =
            timing.taken ? std::optional(audio::queue_point(timing, 0).heard) : std::nullopt;
        for (;;) {
            std::size_t queued = room > nbytes ? room - nbytes : 0;
            if (heard) {
                const std::uint64_t ahead =
                    self->written_frames_ > *heard ? self->written_frames_ - *heard : 0;
                queued = std::min(queued, static_cast<std::size_t>(ahead) * frame_bytes);
            }
            // Never past the room the server gave: it counts no further. Deep only once
            // the server has reported the stream playing: before, a replace could only
            // write behind the queue.
            const std::size_t fill_to =
                std::min(room, self->replaceable_ && heard ? deep : shallow);
            if (queued >= fill_to) {
                self->queued_.store(queued / frame_bytes, std::memory_order_relaxed);
                queued_ms.store(static_cast<std::uint32_t>(queued / frame_bytes * 1000
                                                           / self->config_.sample_rate),
                                std::memory_order_relaxed);
                return;
            }
            void* data = nullptr;
            std::size_t size = std::min(fill_to - queued + frame_bytes - 1, piece);
            if (pa_stream_begin_write(s, &data, &size) < 0 || !data)
                return;
            size -= size % frame_bytes;
            if (size == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            const audio::Filled filled =
                self->data_(data, size / sizeof(float), queued >= shallow / 2);
            if (filled == audio::Filled::Nothing) {
                pa_stream_cancel_write(s);
                return;
            }
            if (pa_stream_write(s, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return;
            self->replaceable_ = filled == audio::Filled::Replaceable;
            self->written_frames_ += size / frame_bytes;
            nbytes -= std::min(nbytes, size);
        }
    }

    // Where the server reads and plays, on the stream's own frame index: its last
    // report (the read index, and the sink's latency behind it) moved on by the time
    // since, at the stream's rate. Not the interpolated clock: right after a stream
    // starts that lags what the sink has already taken. Nothing before the first report.
    audio::QueueTiming timing() const {
        audio::QueueTiming t;
        t.written = written_frames_;
        // A report from while the stream did not play (before it started, or dry) says
        // nothing of where the sink reads once it plays again.
        const pa_timing_info* info = pa_stream_get_timing_info(stream_);
        if (!info || !info->playing || info->read_index_corrupt || info->read_index < 0)
            return t;
        const std::uint64_t rate = config_.sample_rate;
        const std::uint64_t read =
            static_cast<std::uint64_t>(info->read_index) / (sizeof(float) * config_.channels);
        const std::uint64_t since = pa_timeval_age(&info->timestamp) * rate / PA_USEC_PER_SEC;
        const std::uint64_t behind = info->sink_usec * rate / PA_USEC_PER_SEC;
        t.taken = read + since;
        t.clock = read + since > behind ? read + since - behind : 0;
        return t;
    }

    audio::QueuePoint queue_point() const { return audio::queue_point(timing(), lead_frames()); }

    std::uint64_t lead_frames() const {
        return kReplaceAheadUsec * config_.sample_rate / PA_USEC_PER_SEC;
    }

    // The depth the latency steps give while what is queued cannot be replaced.
    std::size_t shallow_bytes() const { return bytes_for_ms(config_, steps_->target_ms()); }

    // The latency steps took a new target: what a replace writes at once follows it.
    void note_target(std::uint32_t ms) {
        note_target_taken(ms);
        shallow_frames_.store(bytes_for_ms(config_, ms) / (sizeof(float) * config_.channels),
                              std::memory_order_relaxed);
    }

    std::shared_ptr<Connection> conn_;
    std::shared_ptr<LatencySteps> steps_;  // the device's; used under the loop lock
    pa_stream* stream_;
    pa_time_event* timer_ = nullptr;
    std::string device_;
    StreamConfig config_;
    DataCallback data_;
    audio::RewindCallback rewind_;
    ErrorCallback error_;
    // The stream's write index in frames: where the next frame goes.
    std::uint64_t written_frames_ = 0;
    // What the last write held could be replaced: the queue may be deep.
    bool replaceable_ = false;
    std::atomic<std::size_t> shallow_frames_{0};  // shallow_bytes() in frames, lock-free
    // Frames written and not heard when the stream last looked.
    std::atomic<std::size_t> queued_{0};
    bool connected_ = false;
    bool asking_ = false;       // a report asked for by start() is on its way
    bool report_late_ = false;  // start() waited long enough for one
    bool ready_ = false;
    bool reported_ = false;
};

class PulseOutputDevice final : public audio::OutputDevice {
  public:
    explicit PulseOutputDevice(const base::Clock& clock)
        : conn_(std::make_shared<Connection>("vesk-pulse-out")),
          steps_(std::make_shared<LatencySteps>(clock)) {
        if (conn_->loop)
            raise_loop_priority(conn_->loop);
    }

    base::Result<std::vector<OutputDeviceInfo>> output_devices() override {
        LoopLock lock(conn_->loop);
        VESK_TRY(conn_->ensure_ready());
        struct Ctx {
            Connection* conn;
            std::vector<OutputDeviceInfo> list;
        } ctx{conn_.get(), {}};
        conn_->wait(pa_context_get_sink_info_list(
            conn_->context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* c = static_cast<Ctx*>(user);
                if (eol == 0 && info && info->name)
                    c->list.push_back(
                        {info->name, info->description ? info->description : info->name});
                pa_threaded_mainloop_signal(c->conn->loop, 0);
            },
            &ctx));
        return ctx.list;
    }

    std::optional<std::string> default_output_device() override {
        LoopLock lock(conn_->loop);
        if (!conn_->ensure_ready())
            return std::nullopt;
        struct Ctx {
            Connection* conn;
            std::optional<std::string> name;
        } ctx{conn_.get(), {}};
        conn_->wait(pa_context_get_server_info(
            conn_->context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* c = static_cast<Ctx*>(user);
                if (info && info->default_sink_name && *info->default_sink_name)
                    c->name = info->default_sink_name;
                pa_threaded_mainloop_signal(c->conn->loop, 0);
            },
            &ctx));
        if (!ctx.name) {
            // No default set: the first sink, as Pulse itself would choose.
            conn_->wait(pa_context_get_sink_info_list(
                conn_->context,
                [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                    auto* c = static_cast<Ctx*>(user);
                    if (eol == 0 && info && info->name && !c->name)
                        c->name = info->name;
                    pa_threaded_mainloop_signal(c->conn->loop, 0);
                },
                &ctx));
        }
        return ctx.name;
    }

    base::Result<StreamConfig> default_output_config(const std::string& device) override {
        LoopLock lock(conn_->loop);
        VESK_TRY(conn_->ensure_ready());
        struct Ctx {
            Connection* conn;
            std::optional<StreamConfig> config;
        } ctx{conn_.get(), {}};
        conn_->wait(pa_context_get_sink_info_by_name(
            conn_->context, device.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* c = static_cast<Ctx*>(user);
                if (eol == 0 && info) {
                    StreamConfig config;
                    config.sample_rate = info->sample_spec.rate;
                    config.channels = info->sample_spec.channels;
                    // Pulse converts from float itself, so float is the stream format.
                    config.format = SampleFormat::F32;
                    c->config = config;
                }
                pa_threaded_mainloop_signal(c->conn->loop, 0);
            },
            &ctx));
        if (!ctx.config)
            return base::fail(pa_strerror(pa_context_errno(conn_->context)));
        return *ctx.config;
    }

    // Real time below the feeding loop: a busy machine then never holds up the sound
    // rendered ahead for the stream. Refused, it runs on at normal priority.
    void raise_render_thread() override {
        (void)request_realtime(current_thread_id(), kLoopPriority - 2);
    }

    base::Result<std::unique_ptr<OutputStream>> build_output_stream(const std::string& device,
                                                                    const StreamConfig& config,
                                                                    DataCallback data,
                                                                    audio::RewindCallback rewind,
                                                                    ErrorCallback error) override {
        if (config.format != SampleFormat::F32)
            return base::fail("only 32-bit float streams are supported");
        LoopLock lock(conn_->loop);
        VESK_TRY(conn_->ensure_ready());
        VESK_TRY_ASSIGN(pa_stream * stream, new_float_stream(*conn_, "Playback", config));
        return std::unique_ptr<OutputStream>(new PulseStream(conn_, steps_, stream, device, config,
                                                             std::move(data), std::move(rewind),
                                                             std::move(error)));
    }

  private:
    std::shared_ptr<Connection> conn_;
    // Kept across the device's streams: a stream opened again on a busy machine starts
    // at the target the last one needed.
    std::shared_ptr<LatencySteps> steps_;
};

}  // namespace

std::shared_ptr<audio::OutputDevice> make_pulse_output_device(const base::Clock& clock) {
    return std::make_shared<PulseOutputDevice>(clock);
}

PulseStreamStats pulse_stream_stats() noexcept {
    return {underflows.load(std::memory_order_relaxed),
            raises.load(std::memory_order_relaxed),
            lowerings.load(std::memory_order_relaxed),
            target_taken_ms.load(std::memory_order_relaxed),
            replacements.load(std::memory_order_relaxed),
            replaced_frames.load(std::memory_order_relaxed),
            queued_ms.load(std::memory_order_relaxed)};
}

}  // namespace vesk::platform::pulse
