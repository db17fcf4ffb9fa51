/*
 * Carries events from worker threads to the host for as long as the host is there. The emitters
 * made here check the event name, then call the shared HostLink, which they keep alive themselves.
 * The link forwards to the host until detach, which must return before the host is destroyed.
 */
#include "shell/emitters.hpp"

#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vesk::shell {

bool is_valid_event_name(std::string_view name) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    // ICU counts in 32-bit signed integers; a name too long for that changes value in the cast and
    // is refused.
    if (static_cast<std::size_t>(length) != name.size())
        return false;
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past one whole character and makes c negative where the bytes are not valid
        // UTF-8.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
        if (c == '-' || c == '/' || c == ':' || c == '_')
            continue;
        const auto type = static_cast<UCharCategory>(u_charType(c));
        const bool numeric =
            type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (!numeric && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
            return false;
    }
    return true;
}

void HostLink::emit(std::string_view name, std::string payload_json) const {
    // Counted before the flag is read: the other way round, detach could see zero between the
    // check and the call, and the host could go in the middle of it.
    in_flight_.fetch_add(1);
    if (!detached_.load())
        host_->emit(name, payload_json.empty() ? std::string("null") : std::move(payload_json));
    in_flight_.fetch_sub(1);
}

// Must not be called from within a host call made by emit: that call stays counted, so the wait
// would not end.
void HostLink::detach() {
    detached_.store(true);
    while (in_flight_.load() != 0)
        std::this_thread::yield();
}

bool HostLink::attached() const {
    return !detached_.load();
}

void HostLink::set_recording_indicator(bool on) const {
    in_flight_.fetch_add(1);
    if (!detached_.load())
        host_->set_recording_indicator(on);
    in_flight_.fetch_sub(1);
}

bool HostLink::page_alive() const {
    return attached() && host_->page_alive();
}

NamedEmitter make_named_emitter(std::shared_ptr<const HostLink> link) {
    return std::make_shared<const std::function<void(std::string_view, std::string)>>(
        [link = std::move(link)](std::string_view name, std::string payload_json) {
            if (!is_valid_event_name(name))
                return;
            link->emit(name, std::move(payload_json));
        });
}

std::function<void(std::string_view)> make_text_emitter(std::shared_ptr<const HostLink> link,
                                                        std::string name) {
    return [link = std::move(link), name = std::move(name)](std::string_view payload) {
        if (!is_valid_event_name(name))
            return;
        link->emit(name, std::string(payload));
    };
}

}  // namespace vesk::shell
