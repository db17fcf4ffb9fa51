/*
 * Records one application's sound by opening PulseAudio monitor streams on the playback streams of
 * its process tree and mixing them into stereo float buffers. start_app_loopback() starts a thread
 * that does the PulseAudio work and waits for one reply from it: the sample rate, or a notice
 * saying why it failed. On that thread callbacks add, fill and mark taps, and mix() runs between
 * dispatches to turn their queues into output. The handle in the returned CaptureStream stops the
 * thread through a shared flag, joins it and only then frees the main loop.
 */
#include "platform/pulse/app_capture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include <pulse/pulseaudio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/channel.hpp"
#include "base/spawn.hpp"
#include "platform/pulse/process_tree.hpp"

namespace vesk::platform::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The most frames in one buffer. emit() splits a longer span: 20,000 frames become 8,192, 8,192
// and 3,616.
constexpr std::size_t kMaxChunkFrames = 8192;
// A tap that has had no data for this long stops setting the pace of the mix, so a paused stream
// can't hold back the others.
constexpr auto kActiveWindow = 150ms;
constexpr auto kConnectTimeout = 5s;

using Reply = std::variant<std::uint32_t, capture::ArmNotice>;

// One monitored playback stream.
struct Tap {
    pa_stream* stream = nullptr;
    std::deque<float> fifo;  // interleaved stereo
    Clock::time_point last_data{};
    bool dead = false;
};

class Loopback;

// Callback data for PulseAudio. It names the stream by index and not by a Tap pointer, so a
// callback that comes after the tap was erased finds nothing in taps_ instead of reaching freed
// memory.
struct TapUser {
    Loopback* owner;
    std::uint32_t input;
};

// Built and run on the loopback thread. Its callbacks run there too, inside the pa_mainloop calls,
// so taps_ and the counters need no lock. PulseAudio holds raw pointers to this object, so it must
// stay at one address until tear_down() is done.
class Loopback {
  public:
    Loopback(pa_mainloop* loop, std::uint32_t pid, std::string name, capture::CaptureSide side,
             std::shared_ptr<std::atomic<bool>> stop, base::Sender<Reply> reply)
        : loop_(loop),
          api_(pa_mainloop_get_api(loop)),
          pid_(static_cast<pid_t>(pid)),
          name_(std::move(name)),
          side_(std::move(side)),
          stop_(std::move(stop)),
          reply_(std::move(reply)) {}

    // set_up() returns an empty string on success and an error text otherwise. One reply is sent
    // either way, into a channel with room for one, so try_send() finds space without waiting.
    void run() {
        if (auto error = set_up(); !error.empty()) {
            (void)reply_.try_send(
                Reply(capture::ArmNotice{"Couldn't record " + name_ + ": " + error, std::nullopt}));
            tear_down();
            return;
        }
        (void)reply_.try_send(Reply(rate_));
        reply_ = {};
        anchor_ = Clock::now();
        bool ended_by_itself = false;
        while (!stop_->load()) {
            // The poll waits at most 10,000 µs, so mix() runs about every 10 ms even when
            // PulseAudio sends nothing. Filling in silence relies on that.
            if (pa_mainloop_prepare(loop_, 10000) < 0 || pa_mainloop_poll(loop_) < 0
                || pa_mainloop_dispatch(loop_) < 0) {
                ended_by_itself = true;
                break;
            }
            if (target_gone_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
                ended_by_itself = true;
                break;
            }
            mix();
        }
        // A stop asked for by the handle isn't reported as an end. The reason is set before
        // tear_down(), which resets side_.
        if (ended_by_itself && !stop_->load())
            capture::set_stream_end(*side_.end, "stopped");
        tear_down();
    }

  private:
    std::string set_up() {
        context_ = pa_context_new(api_, "Brimloft Rururazer");
        if (!context_)
            return "cannot create a PulseAudio context";
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return pa_strerror(pa_context_errno(context_));
        const auto deadline = Clock::now() + kConnectTimeout;
        while (pa_context_get_state(context_) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || Clock::now() > deadline)
                return pa_strerror(pa_context_errno(context_));
            pa_mainloop_iterate(loop_, 0, nullptr);
            std::this_thread::sleep_for(1ms);
        }
        // Comes before any tap is opened: open_tap() asks the server for this rate, and run()
        // reports it to the caller.
        probe_rate();
        // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ >= 0)
            pid_event_ = api_->io_new(api_, pidfd_, PA_IO_EVENT_INPUT, &Loopback::on_pid, this);
        else
            target_gone_ = true;  // seen by the first pass of the loop
        // Events are subscribed to before the existing streams are listed, so a stream that starts
        // in between isn't missed. One seen both ways is still tapped once, because taps_ is
        // checked first.
        pa_context_set_subscribe_callback(context_, &Loopback::on_event, this);
        complete(pa_context_subscribe(context_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        complete(pa_context_get_sink_input_info_list(context_, &Loopback::on_input, this));
        return {};
    }

    // Runs the loop until the operation is done.
    void complete(pa_operation* op) {
        if (!op)
            return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING
               && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
            pa_mainloop_iterate(loop_, 1, nullptr);
        pa_operation_unref(op);
    }

    // Takes the default sink's rate; rate_ stays at 48,000 if the server names no sink or gives no
    // rate. complete() waits for the answer, which lets the callback write into the local string.
    void probe_rate() {
        std::string sink;
        complete(pa_context_get_server_info(
            context_,
            [](pa_context*, const pa_server_info* info, void* user) {
                if (info && info->default_sink_name)
                    *static_cast<std::string*>(user) = info->default_sink_name;
            },
            &sink));
        if (sink.empty())
            return;
        complete(pa_context_get_sink_info_by_name(
            context_, sink.c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                if (eol == 0 && info && info->sample_spec.rate > 0)
                    *static_cast<std::uint32_t*>(user) = info->sample_spec.rate;
            },
            &rate_));
    }

    static void on_pid(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* user) {
        static_cast<Loopback*>(user)->target_gone_ = true;
    }

    static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index,
                         void* user) {
        auto* self = static_cast<Loopback*>(user);
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->drop_tap(index);
            return;
        }
        // New and changed streams both come here, so one that didn't qualify when it appeared is
        // looked at again at its next change.
        if (self->taps_.count(index) == 0) {
            if (pa_operation* op =
                    pa_context_get_sink_input_info(c, index, &Loopback::on_input, self))
                pa_operation_unref(op);
        }
    }

    static void on_input(pa_context* c, const pa_sink_input_info* info, int eol, void* user) {
        auto* self = static_cast<Loopback*>(user);
        if (eol != 0 || !info || self->taps_.count(info->index) != 0)
            return;
        const char* pid_text = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid_text || !in_process_tree(static_cast<pid_t>(std::atol(pid_text)), self->pid_))
            return;
        // The sink's monitor is the source a monitor stream of this input reads.
        auto* tap_user = new TapUser{self, info->index};
        // Once the query is under way, on_sink() owns tap_user and deletes it at the closing call.
        // If it couldn't be started no callback comes, so it is deleted here.
        if (pa_operation* op =
                pa_context_get_sink_info_by_index(c, info->sink, &Loopback::on_sink, tap_user))
            pa_operation_unref(op);
        else
            delete tap_user;
    }

    static void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* tap_user = static_cast<TapUser*>(user);
        if (eol != 0) {
            delete tap_user;  // the list ends after its one entry
            return;
        }
        if (info && info->monitor_source_name)
            tap_user->owner->open_tap(tap_user->input, info->monitor_source_name);
    }

    void open_tap(std::uint32_t input, const char* monitor) {
        if (taps_.count(input) != 0)
            return;
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate_, 2};
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_stream* stream = pa_stream_new(context_, "Take", &spec, &map);
        if (!stream)
            return;
        // Narrows the recording to this one playback stream; the monitor source by itself carries
        // everything the sink plays. It has to be set before connecting.
        pa_stream_set_monitor_stream(stream, input);
        auto tap = std::make_unique<Tap>();
        tap->stream = stream;
        // Dated back beyond kActiveWindow, so the tap doesn't count as delivering until its first
        // data. Otherwise its empty queue would hold the mix at 0 frames.
        tap->last_data = Clock::now() - 1s;
        auto* user = new TapUser{this, input};
        users_.emplace_back(user);
        pa_stream_set_read_callback(stream, &Loopback::on_read, user);
        pa_stream_set_state_callback(stream, &Loopback::on_state, user);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        // A stereo float frame is 8 bytes, so at 48,000 Hz this is 3,840 bytes, or 480 frames.
        attr.fragsize = static_cast<std::uint32_t>(8 * rate_ / 100);  // 10 ms
        if (pa_stream_connect_record(stream, monitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_unref(stream);
            return;
        }
        taps_.emplace(input, std::move(tap));
    }

    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* u = static_cast<TapUser*>(user);
        auto found = u->owner->taps_.find(u->input);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Zero bytes means nothing is waiting, and pa_stream_drop() must not be called then. A
            // null pointer with a size is a hole in the recording; zeros of the same length fill
            // it so the tap keeps its place in time.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            if (found != u->owner->taps_.end()) {
                Tap& tap = *found->second;
                const std::size_t samples = bytes / sizeof(float) / 2 * 2;
                if (data) {
                    const auto* f = static_cast<const float*>(data);
                    tap.fifo.insert(tap.fifo.end(), f, f + samples);
                } else {
                    tap.fifo.insert(tap.fifo.end(), samples, 0.0f);
                }
                tap.last_data = Clock::now();
            }
            pa_stream_drop(s);
        }
    }

    static void on_state(pa_stream* s, void* user) {
        auto* u = static_cast<TapUser*>(user);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
            u->owner->drop_tap(u->input);
    }

    // The stream ends (closed later, outside its own callbacks); what it delivered is
    // still mixed.
    void drop_tap(std::uint32_t input) {
        auto found = taps_.find(input);
        if (found != taps_.end())
            found->second->dead = true;
    }

    static void close_stream(Tap& tap) {
        if (!tap.stream)
            return;
        // The callbacks are removed first, so disconnecting doesn't call back into on_state() for
        // this tap.
        pa_stream_set_read_callback(tap.stream, nullptr, nullptr);
        pa_stream_set_state_callback(tap.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(tap.stream)))
            pa_stream_disconnect(tap.stream);
        pa_stream_unref(tap.stream);
        tap.stream = nullptr;
    }

    // Mixes what the taps hold. While a tap delivers, the output follows the slowest
    // delivering tap (they share the sink's clock); while none does, silence follows the
    // wall clock, 50 to 100 ms behind it.
    void mix() {
        const auto now = Clock::now();
        std::size_t frames = SIZE_MAX;
        bool active = false;
        for (auto& [input, tap] : taps_) {
            if (!tap->dead && now - tap->last_data < kActiveWindow) {
                active = true;
                frames = std::min(frames, tap->fifo.size() / 2);
            }
        }
        // At 48,000 Hz g is 4,800 frames and l is 2,400. With 4,801 frames due and none delivered,
        // 2,401 go out, which leaves the output 2,400 behind; no more silence follows until the
        // gap passes 4,800 again.
        const std::uint64_t g = rate_ / 10;
        const std::uint64_t l = rate_ / 20;
        if (active) {
            if (frames > 0 && frames != SIZE_MAX)
                emit(frames, true);
            // The wall clock follows the sound: silence fills only once it stops.
            anchor_ = now;
            // Puts the expected count 50 ms ahead of the delivered one, so after the last active
            // pass silence starts once a little over 50 ms have gone by.
            anchor_frames_ = delivered_ + l;
        } else {
            const double seconds = std::chrono::duration<double>(now - anchor_).count();
            const auto expected =
                anchor_frames_ + static_cast<std::uint64_t>(std::max(0.0, seconds) * rate_);
            if (expected > delivered_ + g)
                emit(expected - (delivered_ + l), false);
        }
        // Taps that ended and are drained, and taps far ahead of the others.
        for (auto it = taps_.begin(); it != taps_.end();) {
            Tap& tap = *it->second;
            if (tap.dead)
                close_stream(tap);
            // Keeps the newest second, 96,000 floats at 48,000 Hz. Both lengths are even, so the
            // cut falls between frames and the channels don't swap.
            if (tap.fifo.size() > 2 * static_cast<std::size_t>(rate_))
                tap.fifo.erase(tap.fifo.begin(),
                               tap.fifo.end() - 2 * static_cast<std::ptrdiff_t>(rate_));
            if (tap.dead && tap.fifo.empty())
                it = taps_.erase(it);
            else
                ++it;
        }
    }

    void emit(std::uint64_t frames, bool with_taps) {
        // Counted before a buffer is found, so frames lost for want of one still move the output
        // on and mix() doesn't make them up later as silence.
        delivered_ += frames;
        while (frames > 0) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(frames, kMaxChunkFrames));
            frames -= chunk;
            auto buffer = side_.take_free();
            if (!buffer) {
                // Lost, but taken out of the taps all the same so they stay in step.
                if (with_taps)
                    for (auto& [input, tap] : taps_)
                        tap->fifo.erase(tap->fifo.begin(),
                                        tap->fifo.begin()
                                            + static_cast<std::ptrdiff_t>(
                                                std::min(tap->fifo.size(), 2 * chunk)));
                continue;
            }
            buffer->assign(2 * chunk, 0.0f);
            if (with_taps) {
                for (auto& [input, tap] : taps_) {
                    const std::size_t take = std::min(tap->fifo.size(), 2 * chunk);
                    for (std::size_t i = 0; i < take; ++i)
                        (*buffer)[i] += tap->fifo[i];
                    tap->fifo.erase(tap->fifo.begin(),
                                    tap->fifo.begin() + static_cast<std::ptrdiff_t>(take));
                }
            }
            side_.send_full(std::move(*buffer));
        }
    }

    // Also works after a set_up() that failed early, since the pid event, the pidfd and the
    // context are each checked before release. Streams are closed before the context they belong
    // to.
    void tear_down() {
        for (auto& [input, tap] : taps_)
            close_stream(*tap);
        taps_.clear();
        if (pid_event_)
            api_->io_free(pid_event_);
        if (pidfd_ >= 0)
            ::close(pidfd_);
        if (context_) {
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        // Callbacks of operations still queued may name a TapUser: run the loop dry.
        for (int i = 0; i < 100 && pa_mainloop_iterate(loop_, 0, nullptr) > 0; ++i) {
        }
        users_.clear();
        reply_ = {};
        side_ = {};
    }

    pa_mainloop* loop_;
    pa_mainloop_api* api_;
    pid_t pid_;
    std::string name_;
    capture::CaptureSide side_;
    std::shared_ptr<std::atomic<bool>> stop_;
    base::Sender<Reply> reply_;
    pa_context* context_ = nullptr;
    std::uint32_t rate_ = 48000;
    int pidfd_ = -1;
    pa_io_event* pid_event_ = nullptr;
    bool target_gone_ = false;
    std::unordered_map<std::uint32_t, std::unique_ptr<Tap>> taps_;
    std::vector<std::unique_ptr<TapUser>> users_;
    // With anchor_frames_, the point mix() counts from: anchor_frames_ were due at anchor_, and
    // rate_ more for each second since.
    Clock::time_point anchor_{};
    std::uint64_t anchor_frames_ = 0;
    std::uint64_t delivered_ = 0;
};

class LoopbackHandle final : public capture::CaptureRunning {
  public:
    LoopbackHandle(pa_mainloop* loop, std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
        : loop_(loop), stop_(std::move(stop)), thread_(std::move(thread)) {}
    ~LoopbackHandle() override {
        // The flag is set before the wakeup, so the woken loop sees it. The join has to come
        // before the free, because the thread uses the loop until tear_down() has returned.
        stop_->store(true);
        pa_mainloop_wakeup(loop_);
        if (thread_.joinable())
            thread_.join();
        pa_mainloop_free(loop_);
    }

  private:
    pa_mainloop* loop_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

}  // namespace

capture::OpenResult start_app_loopback(std::uint32_t pid, const std::string& name,
                                       capture::CaptureSide side) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return capture::ArmNotice{"Couldn't record " + name + ": cannot create a main loop",
                                  std::nullopt};
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto [reply_tx, reply_rx] = base::make_channel<Reply>(1);
    auto thread = base::spawn_named("vesk-loopback", [loop, pid, name, side = std::move(side), stop,
                                                      reply = std::move(reply_tx)]() mutable {
        Loopback(loop, pid, name, std::move(side), stop, std::move(reply)).run();
    });
    if (!thread) {
        pa_mainloop_free(loop);
        return capture::ArmNotice{thread.error().message, std::nullopt};
    }
    // Made before the wait, so that both early returns below destroy it, which stops and joins the
    // thread and frees the loop.
    auto handle = std::make_unique<LoopbackHandle>(loop, stop, std::move(*thread));
    auto reply = reply_rx.recv_timeout(10s);
    if (!reply)
        return capture::ArmNotice{name + " didn't respond.", std::nullopt};
    if (auto* notice = std::get_if<capture::ArmNotice>(&*reply))
        return *notice;
    return capture::CaptureStream{name, std::move(handle), std::get<std::uint32_t>(*reply), 2};
}

}  // namespace vesk::platform::pulse
