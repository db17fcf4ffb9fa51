/*
 * Lists and opens MIDI ports through RtMidi. Each operation makes its own RtMidi client with
 * make_port(), and errors after that are collected in an ErrorSink, which the code empties to
 * learn whether a call failed. Opening looks the name up in a fresh listing, then moves the client
 * and its sink into a connection object that closes the port when destroyed. A sink must outlive
 * the client that reports to it, so it is declared first throughout.
 */
#include "platform/midi_ports/rtmidi_ports.hpp"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include "base/diagnostics.hpp"

namespace vesk::platform::midi_ports {

namespace {

constexpr const char* kListingClientName = "Brimloft Rururazer";

RtMidi::Api rtmidi_api(MidiApi api) {
    return api == MidiApi::kJack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

// RtMidi reports through this once it is set, instead of printing and throwing. The
// texts are kept so a call can be checked afterwards.
struct ErrorSink {
    std::mutex mu;  // guards last
    std::string last;

    // Debug warnings are dropped, but ordinary warnings are kept and so count as errors. A later
    // text replaces an earlier one.
    static void record(RtMidiError::Type type, const std::string& text, void* self) {
        if (type == RtMidiError::DEBUG_WARNING)
            return;
        auto* sink = static_cast<ErrorSink*>(self);
        std::lock_guard lock(sink->mu);
        sink->last = text;
    }
    // Empties the sink as it reads it, so the next take() tells only of calls made since.
    std::optional<std::string> take() {
        std::lock_guard lock(mu);
        if (last.empty())
            return std::nullopt;
        return std::exchange(last, {});
    }
};

// No sequencer (as on a machine without sound hardware) is a normal state: say so
// once and show no ports.
void report_unavailable(const std::string& why) {
    // One flag for the whole process: the first caller prints, and later failures stay quiet
    // whatever their reason.
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        base::diag("MIDI ports aren't available: ", why);
}

// The ALSA library and RtMidi each print their own lines on standard error when the
// sequencer cannot be opened, before RtMidi throws; opening the device first, which
// prints nothing, leaves only our one line.
bool alsa_sequencer_opens() {
    constexpr const char* kDevice = "/dev/snd/seq";
    const int fd = ::open(kDevice, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        report_unavailable(std::string("this machine has no ALSA sequencer (") + kDevice + ": "
                           + std::error_code(errno, std::generic_category()).message() + ")");
        return false;
    }
    ::close(fd);
    return true;
}

// Returns null when the client can't be made, with the reason already reported. The error callback
// can be set only once the object exists, so constructor errors arrive as exceptions and later
// ones through the sink.
template <class Port>
std::unique_ptr<Port> make_port(MidiApi api, const std::string& client, ErrorSink& sink) {
    if (api == MidiApi::kAlsa && !alsa_sequencer_opens())
        return nullptr;
    try {
        auto port = std::make_unique<Port>(rtmidi_api(api), client);
        port->setErrorCallback(&ErrorSink::record, &sink);
        return port;
    } catch (const RtMidiError& e) {
        report_unavailable(e.getMessage());
        return nullptr;
    }
}

// An unreadable port stays in the list as nullopt, so a position in the list is still RtMidi's
// port number. find_port() depends on that.
template <class Port>
std::vector<std::optional<std::string>> list_ports(Port& port, MidiApi api, ErrorSink& sink) {
    std::vector<std::optional<std::string>> names;
    const unsigned count = port.getPortCount();
    if (sink.take())
        return names;  // e.g. no JACK server: no ports
    for (unsigned i = 0; i < count; ++i) {
        std::string name = port.getPortName(i);
        if (sink.take() || name.empty())
            names.emplace_back(std::nullopt);
        else
            names.emplace_back(api == MidiApi::kAlsa ? stable_port_name(name) : std::move(name));
    }
    return names;
}

// The first match wins. On ALSA two ports can share a stable name: "Synth 20:0" and "Synth 24:0"
// are both "Synth", and the one listed first is used.
template <class Port>
std::optional<unsigned> find_port(Port& port, MidiApi api, ErrorSink& sink, std::string_view name) {
    const auto names = list_ports(port, api, sink);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] && *names[i] == name)
            return static_cast<unsigned>(i);
    return std::nullopt;
}

class RtMidiOutConnection final : public midi_out::MidiOutConnection {
  public:
    RtMidiOutConnection(std::unique_ptr<ErrorSink> sink, std::unique_ptr<RtMidiOut> port)
        : sink_(std::move(sink)), port_(std::move(port)) {}
    ~RtMidiOutConnection() override { port_->closePort(); }

    // A text left from before is thrown away first, so the result speaks for this message alone.
    base::Result<> send(std::span<const std::uint8_t> bytes) override {
        (void)sink_->take();
        port_->sendMessage(bytes.data(), bytes.size());
        if (auto error = sink_->take())
            return base::fail(std::move(*error));
        return {};
    }

  private:
    std::unique_ptr<ErrorSink> sink_;  // before port_: outlives it
    std::unique_ptr<RtMidiOut> port_;
};

// Turns RtMidi's delta seconds into a running microsecond clock for the connection.
struct InputState {
    midi_clock::MidiInCallback callback;
    double seconds = 0;

    static void on_message(double delta, std::vector<unsigned char>* message, void* self) {
        auto* state = static_cast<InputState*>(self);
        // Negative deltas are ignored, so the clock can't run backwards. The sum stays in seconds
        // and is rounded only when handed on, so rounding errors don't add up: deltas of 0,
        // 0.0208333 and 0.0208333 give 0, 20,833 and 41,667 µs.
        if (delta > 0)
            state->seconds += delta;
        if (!message)
            return;
        state->callback(std::span<const std::uint8_t>(message->data(), message->size()),
                        static_cast<std::uint64_t>(std::llround(state->seconds * 1e6)));
    }
};

// RtMidi holds raw pointers to the sink and the state. Both live on the heap, so their addresses
// stay the same when ownership moves in here.
class RtMidiInConnection final : public midi_clock::MidiInConnection {
  public:
    RtMidiInConnection(std::unique_ptr<ErrorSink> sink, std::unique_ptr<InputState> state,
                       std::unique_ptr<RtMidiIn> port)
        : sink_(std::move(sink)), state_(std::move(state)), port_(std::move(port)) {}
    ~RtMidiInConnection() override {
        port_->closePort();  // stops the callbacks before the state goes
        port_->cancelCallback();
    }

  private:
    std::unique_ptr<ErrorSink> sink_;
    std::unique_ptr<InputState> state_;
    std::unique_ptr<RtMidiIn> port_;
};

}  // namespace

// Works backwards from the end. In "Synth 128:12" the last digits start at 10 with a colon before
// them, the digits before that start at 6 with a space before them, and the first 5 characters
// remain. A name that misses one of these parts comes back unchanged, as does "14:0", where
// nothing would be left.
std::string stable_port_name(std::string_view listed) {
    // Strip a trailing " <digits>:<digits>".
    std::size_t end = listed.size();
    auto digits_before = [&](std::size_t pos) {
        std::size_t start = pos;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(listed[start - 1])))
            --start;
        return start;
    };
    const std::size_t port_start = digits_before(end);
    if (port_start == end || port_start == 0 || listed[port_start - 1] != ':')
        return std::string(listed);
    const std::size_t client_start = digits_before(port_start - 1);
    if (client_start == port_start - 1 || client_start == 0 || listed[client_start - 1] != ' ')
        return std::string(listed);
    return std::string(listed.substr(0, client_start - 1));
}

RtMidiPorts::RtMidiPorts(MidiApi api) : api_(api) {}

std::vector<std::optional<std::string>> RtMidiPorts::output_ports() {
    ErrorSink sink;
    auto port = make_port<RtMidiOut>(api_, kListingClientName, sink);
    if (!port)
        return {};
    return list_ports(*port, api_, sink);
}

// An unavailable MIDI system and an unknown name both give not_found with no text. A port that was
// found but failed to open gives false and RtMidi's message.
tl::expected<std::unique_ptr<midi_out::MidiOutConnection>, midi_out::PortOpenError>
RtMidiPorts::open_output(std::string_view name, std::string_view connection_name) {
    auto sink = std::make_unique<ErrorSink>();
    auto port = make_port<RtMidiOut>(api_, std::string(connection_name), *sink);
    if (!port)
        return tl::unexpected(midi_out::PortOpenError{true, {}});
    const auto index = find_port(*port, api_, *sink, name);
    if (!index)
        return tl::unexpected(midi_out::PortOpenError{true, {}});
    port->openPort(*index, std::string(connection_name));
    if (auto error = sink->take())
        return tl::unexpected(midi_out::PortOpenError{false, std::move(*error)});
    return std::make_unique<RtMidiOutConnection>(std::move(sink), std::move(port));
}

std::vector<std::optional<std::string>> RtMidiPorts::input_ports() {
    ErrorSink sink;
    auto port = make_port<RtMidiIn>(api_, kListingClientName, sink);
    if (!port)
        return {};
    return list_ports(*port, api_, sink);
}

tl::expected<std::unique_ptr<midi_clock::MidiInConnection>, midi_clock::ListenError>
RtMidiPorts::open_input(std::string_view name, std::string_view connection_name,
                        midi_clock::MidiInCallback callback) {
    auto sink = std::make_unique<ErrorSink>();
    auto port = make_port<RtMidiIn>(api_, std::string(connection_name), *sink);
    if (!port)
        return tl::unexpected(midi_clock::ListenError{true, {}});
    const auto index = find_port(*port, api_, *sink, name);
    if (!index)
        return tl::unexpected(midi_clock::ListenError{true, {}});
    // RtMidi filters timing messages out unless told otherwise, and a clock follower needs them.
    port->ignoreTypes(/*sysex*/ true, /*timing*/ false, /*active sensing*/ true);
    auto state = std::make_unique<InputState>(InputState{std::move(callback), 0});
    // Set before the port opens, so the first messages go to the callback and not into RtMidi's
    // own queue.
    port->setCallback(&InputState::on_message, state.get());
    port->openPort(*index, std::string(connection_name));
    if (auto error = sink->take()) {
        // `state` is destroyed before `port` here, so the callback that points to it has to go
        // first.
        port->cancelCallback();
        return tl::unexpected(midi_clock::ListenError{false, std::move(*error)});
    }
    return std::make_unique<RtMidiInConnection>(std::move(sink), std::move(state), std::move(port));
}

}  // namespace vesk::platform::midi_ports
