#pragma once

// Event emitters: what worker threads get instead of the application handle. Each is
// a shared, thread-safe callable that sends one event to every window; an invalid
// event name or a failed send is dropped silently, never reported to the caller.
//
// Emitters reach the host through a HostLink, not a bare pointer: engine threads are
// never joined and may still emit while the program ends, so the program detaches the
// link before the host goes, and an emit after that is a no-op.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/writer.hpp"
#include "shell/host.hpp"

namespace vesk::shell {

// Every character alphanumeric (in the Unicode sense) or one of "-", "/", ":", "_";
// the empty name counts as valid. Text that is not UTF-8 is invalid.
bool is_valid_event_name(std::string_view name);

class HostLink {
  public:
    explicit HostLink(Host& host) : host_(&host) {}
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Sends through the host while it is attached; payload "null" when empty.
    void emit(std::string_view name, std::string payload_json) const;
    // From here on every emit is a no-op; waits for emits in progress to finish.
    void detach();
    bool attached() const;
    // Attached, and the host's page can still hear events.
    bool page_alive() const;
    // Passed to the host while it is attached, like an emit.
    void set_recording_indicator(bool on) const;

  private:
    // No lock: an emit counts itself in flight, then looks at the flag; detach sets the
    // flag, then waits until nothing is in flight. Emitters never wait on each other,
    // and a stream of emits can't starve the detach.
    Host* const host_;
    std::atomic<bool> detached_{false};
    mutable std::atomic<int> in_flight_{0};
};

// Called with an event name and the payload as JSON text ("null" for none).
using NamedEmitter = std::shared_ptr<const std::function<void(std::string_view, std::string)>>;

// A name-taking emitter (the indexer's and the take context's).
NamedEmitter make_named_emitter(std::shared_ptr<const HostLink> link);

// A fixed-name emitter of typed payloads, written with `write_json(json::Writer&,
// const T&)`, the records' writers.
template <class T>
using FixedEmitter = std::shared_ptr<const std::function<void(const T&)>>;

template <class T>
FixedEmitter<T> make_fixed_emitter(std::shared_ptr<const HostLink> link, std::string name) {
    return std::make_shared<const std::function<void(const T&)>>(
        [link = std::move(link), name = std::move(name)](const T& payload) {
            if (!is_valid_event_name(name))
                return;
            json::Writer w;
            write_json(w, payload);
            link->emit(name, w.take());
        });
}

// A fixed-name emitter of payloads that are already JSON text (the engines' shape).
std::function<void(std::string_view)> make_text_emitter(std::shared_ptr<const HostLink> link,
                                                        std::string name);

}  // namespace vesk::shell
