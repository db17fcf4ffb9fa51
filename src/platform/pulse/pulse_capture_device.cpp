/*
 * Lists the sound server's sources, sinks and playing applications, and records from a source or a
 * sink's monitor. PulseCaptureDevice looks devices up with fresh queries: under the loop's lock it
 * starts an asynchronous request and waits while callbacks on the loop thread fill a struct on the
 * caller's stack. build_input_stream resolves the device to a source name and returns a
 * RecordStream, which connects only in start(). From then on samples and failures reach the
 * caller's callbacks on the loop thread. Streams share ownership of the device's PulseLoop, so it
 * lives on while one of them exists.
 */
#include "platform/pulse/pulse_capture_device.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include "platform/pulse/app_capture.hpp"
#include "platform/pulse/app_icons.hpp"
#include "platform/pulse/process_tree.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_stream.hpp"

namespace vesk::platform::pulse {
namespace {

using audio::SampleFormat;
using audio::StreamConfig;

// A copy of what the server's callback showed, since its info struct is valid only during the
// call. Monitor sources carry a sink's output and are kept out of the input list.
struct SourceEntry {
    std::string name;         // the server's name
    std::string description;  // what the user sees; the device name here
    bool monitor = false;
    pa_sample_spec spec{};
};

struct SinkEntry {
    std::string name;
    std::string monitor_source;
    pa_sample_spec spec{};
};

// A record stream: float samples of the source's own rate and channel count, on one source; failing
// once ready means the source went away.
class RecordStream final : public capture::CaptureInputStream {
  public:
    // Build it with the loop's lock held, as build_input_stream does, because it sets callbacks on
    // the stream. It takes over the stream, which the destructor releases.
    RecordStream(std::shared_ptr<PulseLoop> pulse, pa_stream* stream, std::string source,
                 StreamConfig config, capture::InputDataCallback data,
                 capture::InputErrorCallback error)
        : pulse_(std::move(pulse)),
          stream_(stream),
          source_(std::move(source)),
          config_(config),
          data_(std::move(data)),
          error_(std::move(error)) {
        pa_stream_set_state_callback(stream_, &RecordStream::on_state, this);
        pa_stream_set_read_callback(stream_, &RecordStream::on_read, this);
        // 40 ms of samples: 2 channels at 48000 Hz give 96000 / 25 = 3840 floats. Room for four
        // times that keeps ordinary reads from allocating on the loop thread.
        gather_samples_ = static_cast<std::size_t>(config_.channels) * config_.sample_rate / 25;
        staging_.reserve(4 * gather_samples_);
    }

    ~RecordStream() override {
        // The loop thread runs callbacks with this lock held, so none is halfway through the
        // object while the stream is released. The lock is let go at the end of this body, before
        // pulse_ gives up its share of the loop.
        LoopLock lock(pulse_->loop);
        release_stream(stream_, connected_);
    }

    base::Result<> start() override {
        LoopLock lock(pulse_->loop);
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. Only fragsize is chosen here: 48 kHz stereo
        // gives 4 * 2 * 48000 / 25 = 15360 bytes, the same 40 ms as gather_samples_.
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        // About 40 ms of latency and per transfer: what the meter's 25 ms bars and 33 ms
        // statuses need, with few wake-ups while armed; without ADJUST_LATENCY the source
        // could hold seconds that a crash or a stop would lose.
        attr.fragsize =
            static_cast<std::uint32_t>(sizeof(float) * config_.channels * config_.sample_rate / 25);
        // DONT_MOVE ties the stream to the chosen source. Without it the server could move the
        // recording to another device, and the loss of the source would not show as a failure.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0)
            return base::fail(pulse_->error_text());
        // Set before the wait, so that a stream that connects but never becomes ready is still
        // released as a connected one.
        connected_ = true;
        VESK_TRY(wait_until_ready(*pulse_, stream_));
        // Until this is set, a failure is start()'s to return; afterwards on_state passes it to
        // error_. The lock is held here, so on_state cannot run between the end of the wait and
        // this line.
        ready_ = true;
        return {};
    }

  private:
    static void on_state(pa_stream* s, void* user) {
        auto* self = static_cast<RecordStream*>(user);
        const pa_stream_state_t state = pa_stream_get_state(s);
        // reported_ limits the callback to one call, even if the stream goes through both end
        // states. error_ runs on the loop thread with the loop's lock held, so it must not wait
        // for that thread.
        if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->ready_
            && !self->reported_) {
            self->reported_ = true;
            if (self->error_)
                self->error_(true, self->pulse_->error_text());
        }
        // Signalled on every change, not just on failure: the thread waiting in start() has to
        // wake up to look at the new state.
        pa_threaded_mainloop_signal(self->pulse_->loop, 0);
    }

    // The server hands over 10 ms blocks whatever the fragment size asked; they are
    // gathered into 40 ms before they go on, so an armed capture wakes its controller
    // 25 times a second rather than 100.
    static void on_read(pa_stream* s, std::size_t, void* user) {
        auto* self = static_cast<RecordStream*>(user);
        // One wake-up can find several fragments queued, so they are read until the queue is
        // empty. Zero bytes means that nothing was peeked, and then there is nothing to drop.
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            // A hole (no data) is dropped.
            if (data) {
                const auto* f = static_cast<const float*>(data);
                self->staging_.insert(self->staging_.end(), f, f + bytes / sizeof(float));
            }
            // Needed for a hole as well: a peeked fragment stays at the head of the queue until it
            // is dropped, and the loop would meet it again.
            pa_stream_drop(s);
        }
        // Everything gathered goes on, not exactly 40 ms: at 48 kHz stereo a 10 ms block is 960
        // floats, so four blocks make 3840 and are sent together, while one larger block can carry
        // the total past that. The pointer is good only during the call, because the buffer is
        // cleared and reused, so the receiver must copy what it keeps.
        if (self->staging_.size() >= self->gather_samples_) {
            if (self->data_)
                self->data_(self->staging_.data(), self->staging_.size());
            self->staging_.clear();
        }
    }

    std::shared_ptr<PulseLoop> pulse_;
    pa_stream* stream_;
    std::string source_;
    StreamConfig config_;
    capture::InputDataCallback data_;
    capture::InputErrorCallback error_;
    bool connected_ = false;
    bool ready_ = false;
    bool reported_ = false;
    std::size_t gather_samples_ = 0;
    std::vector<float> staging_;
};

// An empty value counts as missing, so callers can fall back to the next property. The text is
// copied because the list owns the original.
std::optional<std::string> prop(const pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

// Makes a display name from a path: "/opt/x/player.bin" becomes "Player". Without a slash, npos +
// 1 wraps to 0 and the whole text is used. A dot in first place is not taken for an extension, so
// ".tool" stays as it is.
std::string capitalised_stem(std::string path) {
    std::string stem = path.substr(path.find_last_of('/') + 1);
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    if (!stem.empty())
        stem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(stem[0])));
    return stem;
}

// Inputs are known to callers by their description, outputs by the server's sink name; the lookups
// below must keep to that split. The queries take the loop's lock themselves.
class PulseCaptureDevice final : public capture::CaptureDevice {
  public:
    PulseCaptureDevice() : pulse_(std::make_shared<PulseLoop>("vesk-pulse-in")) {}

    base::Result<std::vector<std::string>> input_devices() override {
        VESK_TRY_ASSIGN(auto sources, list_sources());
        std::vector<std::string> names;
        for (const SourceEntry& s : sources)
            if (!s.monitor)
                names.push_back(s.description);
        return names;
    }

    // The server names its default source, but callers know inputs by description, so the name is
    // looked up in the list. A default that is a monitor gives none, because input_devices does
    // not offer it either.
    std::optional<std::string> default_input_device() override {
        auto server = server_defaults();
        if (!server || server->first.empty())
            return std::nullopt;
        auto sources = list_sources();
        if (!sources)
            return std::nullopt;
        for (const SourceEntry& s : *sources)
            if (s.name == server->first && !s.monitor)
                return s.description;
        return std::nullopt;
    }

    // Only rate and channel count are taken from the source: a 16-bit stereo source at 44100 Hz
    // gives 44100, 2 and F32.
    base::Result<StreamConfig> default_input_config(const std::string& device) override {
        VESK_TRY_ASSIGN(SourceEntry source, find_input(device));
        return config_of(source.spec);
    }

    std::optional<std::string> default_output_device() override {
        auto server = server_defaults();
        if (server && !server->second.empty())
            return server->second;
        // With no default named, the first sink in the server's list stands in.
        auto sinks = list_sinks();
        if (!sinks || sinks->empty())
            return std::nullopt;
        return sinks->front().name;
    }

    base::Result<StreamConfig> default_output_config(const std::string& device) override {
        VESK_TRY_ASSIGN(SinkEntry sink, find_sink(device));
        return config_of(sink.spec);
    }

    base::Result<std::unique_ptr<capture::CaptureInputStream>> build_input_stream(
        const std::string& device, bool output_monitor, const StreamConfig& config,
        capture::InputDataCallback data, capture::InputErrorCallback error) override {
        // RecordStream reads the fragments as floats and counts its bytes by sizeof(float), so no
        // other format may get through.
        if (config.format != SampleFormat::F32)
            return base::fail("only 32-bit float streams are supported");
        std::string source;
        if (output_monitor) {
            VESK_TRY_ASSIGN(SinkEntry sink, find_sink(device));
            source = sink.monitor_source;
        } else {
            VESK_TRY_ASSIGN(SourceEntry entry, find_input(device));
            source = entry.name;
        }
        // The lookups above took the lock and let it go, so the connection is asked for again
        // here. The lock is then held until the RecordStream has set its callbacks.
        LoopLock lock(pulse_->loop);
        VESK_TRY(pulse_->ensure_ready());
        VESK_TRY_ASSIGN(pa_stream * stream, new_float_stream(*pulse_, "Take", config));
        return std::unique_ptr<capture::CaptureInputStream>(new RecordStream(
            pulse_, stream, std::move(source), config, std::move(data), std::move(error)));
    }

    capture::AppCaptureSupport app_capture_support() override {
        LoopLock lock(pulse_->loop);
        // Per-stream monitors came with protocol 13; PipeWire's pulse server speaks a
        // later one.
        if (pulse_->ensure_ready() && pa_context_get_server_protocol_version(pulse_->context) >= 13)
            return {true, std::nullopt};
        return {false, std::string(kAppCaptureUnsupported)};
    }

    capture::OpenResult start_app_capture(std::uint32_t pid, const std::string& name,
                                          capture::CaptureSide side) override {
        return start_app_loopback(pid, name, std::move(side));
    }

    base::Result<std::vector<capture::AudioApp>> list_audio_apps() override {
        struct Input {
            pid_t pid;
            bool playing;
            std::optional<std::string> app_name, binary, icon;
        };
        // Streams are first copied out under the lock and only then grouped: the grouping reads
        // /proc and icon files, and doing that under the lock would hold up the loop thread.
        std::vector<Input> inputs;
        {
            LoopLock lock(pulse_->loop);
            VESK_TRY(pulse_->ensure_ready());
            struct Ctx {
                PulseLoop* pulse;
                std::vector<Input>* out;
            } ctx{pulse_.get(), &inputs};
            pulse_->wait(pa_context_get_sink_input_info_list(
                pulse_->context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
                    auto* c = static_cast<Ctx*>(user);
                    // The callback runs once for each stream with eol 0 and a last time with eol
                    // set and no info. Streams that do not state a process id are left out, since
                    // a capture is started by pid.
                    if (eol == 0 && info) {
                        const auto pid = prop(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                        if (pid) {
                            c->out->push_back(
                                {static_cast<pid_t>(std::atol(pid->c_str())), info->corked == 0,
                                 prop(info->proplist, PA_PROP_APPLICATION_NAME),
                                 prop(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY),
                                 prop(info->proplist, PA_PROP_APPLICATION_ICON_NAME)});
                        }
                    }
                    pa_threaded_mainloop_signal(c->pulse->loop, 0);
                },
                &ctx));
        }
        const pid_t self = ::getpid();
        std::vector<capture::AudioApp> apps;
        // Maps a key to an index in apps rather than to a pointer, because push_back may move the
        // elements.
        std::unordered_map<std::string, std::size_t> by_key;
        for (const Input& in : inputs) {
            // Text that is not a number became 0 in atol and is dropped here, as are the program's
            // own streams.
            if (in.pid <= 0 || in.pid == self)
                continue;
            std::optional<std::string> exe = process_executable(in.pid);
            // The executable's path is the best key, as it joins the processes of one application;
            // the names that the stream states for itself serve only when the link cannot be read.
            const std::string key = exe ? *exe : in.binary.value_or(in.app_name.value_or(""));
            if (auto found = by_key.find(key); found != by_key.end()) {
                capture::AudioApp& app = apps[found->second];
                // The entry moves to the first playing stream: with pid 100 paused and pid 120
                // playing from the same executable, the one entry ends with pid 120. Its name and
                // icon stay those of the first stream seen.
                if (in.playing && !app.playing) {
                    app.pid = static_cast<std::uint32_t>(in.pid);
                    app.playing = true;
                }
                continue;
            }
            capture::AudioApp app;
            app.pid = static_cast<std::uint32_t>(in.pid);
            app.playing = in.playing;
            app.name = in.app_name ? *in.app_name : capitalised_stem(key);
            if (in.icon)
                app.icon = icon_data_url(*in.icon);
            by_key.emplace(key, apps.size());
            apps.push_back(std::move(app));
        }
        return apps;
    }

  private:
    static StreamConfig config_of(const pa_sample_spec& spec) {
        // The server converts, so every stream is float at the device's rate and width.
        return StreamConfig{spec.rate, spec.channels, SampleFormat::F32};
    }

    // (default source, default sink) names.
    std::optional<std::pair<std::string, std::string>> server_defaults() {
        LoopLock lock(pulse_->loop);
        if (!pulse_->ensure_ready())
            return std::nullopt;
        struct Ctx {
            PulseLoop* pulse;
            std::pair<std::string, std::string> names;
        } ctx{pulse_.get(), {}};
        pulse_->wait(pa_context_get_server_info(
            pulse_->context,
            [](pa_context*, const pa_server_info* info, void* user) {
                auto* c = static_cast<Ctx*>(user);
                if (info) {
                    // The server may name no default; an empty name stands for that, and callers
                    // check for it as well as for a missing pair.
                    c->names.first = info->default_source_name ? info->default_source_name : "";
                    c->names.second = info->default_sink_name ? info->default_sink_name : "";
                }
                pa_threaded_mainloop_signal(c->pulse->loop, 0);
            },
            &ctx));
        return ctx.names;
    }

    base::Result<std::vector<SourceEntry>> list_sources() {
        LoopLock lock(pulse_->loop);
        VESK_TRY(pulse_->ensure_ready());
        // The callback writes into this stack frame, so ctx must stay alive until the request has
        // ended.
        struct Ctx {
            PulseLoop* pulse;
            std::vector<SourceEntry> list;
        } ctx{pulse_.get(), {}};
        pulse_->wait(pa_context_get_source_info_list(
            pulse_->context,
            [](pa_context*, const pa_source_info* info, int eol, void* user) {
                auto* c = static_cast<Ctx*>(user);
                // A source without a description goes by its name, in the list and in find_input
                // alike, so it can still be chosen.
                if (eol == 0 && info && info->name)
                    c->list.push_back(
                        {info->name, info->description ? info->description : info->name,
                         info->monitor_of_sink != PA_INVALID_INDEX, info->sample_spec});
                pa_threaded_mainloop_signal(c->pulse->loop, 0);
            },
            &ctx));
        return ctx.list;
    }

    base::Result<std::vector<SinkEntry>> list_sinks() {
        LoopLock lock(pulse_->loop);
        VESK_TRY(pulse_->ensure_ready());
        struct Ctx {
            PulseLoop* pulse;
            std::vector<SinkEntry> list;
        } ctx{pulse_.get(), {}};
        pulse_->wait(pa_context_get_sink_info_list(
            pulse_->context,
            [](pa_context*, const pa_sink_info* info, int eol, void* user) {
                auto* c = static_cast<Ctx*>(user);
                if (eol == 0 && info && info->name)
                    c->list.push_back({info->name,
                                       info->monitor_source_name ? info->monitor_source_name : "",
                                       info->sample_spec});
                pa_threaded_mainloop_signal(c->pulse->loop, 0);
            },
            &ctx));
        return ctx.list;
    }

    // Asks the server anew, so a device that has gone since it was listed gives an error here. The
    // first match in the server's order is taken, and monitors never match.
    base::Result<SourceEntry> find_input(const std::string& description) {
        VESK_TRY_ASSIGN(auto sources, list_sources());
        for (const SourceEntry& s : sources)
            if (!s.monitor && s.description == description)
                return s;
        return base::fail("No such entity");
    }

    base::Result<SinkEntry> find_sink(const std::string& name) {
        VESK_TRY_ASSIGN(auto sinks, list_sinks());
        for (const SinkEntry& s : sinks)
            if (s.name == name)
                return s;
        return base::fail("No such entity");
    }

    std::shared_ptr<PulseLoop> pulse_;
};

}  // namespace

// Each call makes a device with a PulseLoop of its own, shared only with the streams that device
// builds.
std::shared_ptr<capture::CaptureDevice> make_pulse_capture_device() {
    return std::make_shared<PulseCaptureDevice>();
}

}  // namespace vesk::platform::pulse
