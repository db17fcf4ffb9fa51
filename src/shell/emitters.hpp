#pragma once

// Event emitters: what worker threads get instead of the application handle. Each is
// a shared, thread-safe callable that sends one event to every window; an invalid
// event name or a failed send is dropped silently, never reported to the caller.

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

// Called with an event name and the payload as JSON text ("null" for none).
using NamedEmitter = std::shared_ptr<const std::function<void(std::string_view, std::string)>>;

// A name-taking emitter over the host (the indexer's and the take context's).
NamedEmitter make_named_emitter(Host& host);

// A fixed-name emitter of typed payloads, written with `write_json(json::Writer&,
// const T&)`, the records' writers.
template <class T>
using FixedEmitter = std::shared_ptr<const std::function<void(const T&)>>;

template <class T>
FixedEmitter<T> make_fixed_emitter(Host& host, std::string name) {
    Host* target = &host;
    return std::make_shared<const std::function<void(const T&)>>(
        [target, name = std::move(name)](const T& payload) {
            if (!is_valid_event_name(name)) return;
            json::Writer w;
            write_json(w, payload);
            target->emit(name, w.take());
        });
}

}  // namespace vesk::shell
