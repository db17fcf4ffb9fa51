/*
 * Turns the controller's states and results into JSON events for the interface, and device errors
 * into sentences a user can act on. Each emit function writes its payload with a fresh writer and
 * passes it through `send`, which does nothing when there is no emitter. The strings written here,
 * both keys and event names, are what the receiver matches on, so changing one changes the
 * interface.
 */
#include "capture/take_events.hpp"

#include <algorithm>
#include <cctype>

#include "records/events.hpp"

namespace vesk::capture {
namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The parameter is unsigned because std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](std::string_view needle) {
        return text.find(needle) != std::string::npos;
    });
}

void send(const TakeEmitter& emit, std::string_view name, std::string payload) {
    // Two things can be missing: the shared pointer may be null, or it may point to an empty
    // function, whose call would throw.
    if (emit && *emit)
        (*emit)(name, std::move(payload));
}

}  // namespace

void write_json(json::Writer& w, const TakeStatus& s) {
    w.begin_object();
    w.field_str("state", records::capture_state_name(s.state));
    w.field_str("source", s.source);
    w.field_f32("seconds", s.seconds);
    w.field_f32("level", s.level);
    w.key("bars");
    w.begin_array();
    for (float bar : s.bars)
        w.f32(bar);
    w.end_array();
    w.field_f32("threshold", s.threshold);
    w.field_f32("floor", s.floor);
    w.field_f32("silentFor", s.silent_for);
    w.field_bool("clipped", s.clipped);
    w.field_int("takes", s.takes);
    w.field_bool("nothingYet", s.nothing_yet);
    w.end_object();
}

void write_json(json::Writer& w, const TakeNotice& n) {
    w.begin_object();
    w.field_str("message", n.message);
    w.field_str("tone", n.tone == NoticeTone::kInfo ? "info" : "error");
    // Null when the notice doesn't lead to a settings page.
    w.field_str("settings", n.settings);
    w.end_object();
}

void write_json(json::Writer& w, const ArmNotice& n) {
    w.begin_object();
    w.field_str("message", n.message);
    w.field_str("settings", n.settings);
    w.end_object();
}

void emit_take_status(const TakeEmitter& emit, const TakeStatus& status) {
    json::Writer w;
    write_json(w, status);
    send(emit, "take-status", w.take());
}

void emit_take_notice(const TakeEmitter& emit, const TakeNotice& notice) {
    json::Writer w;
    write_json(w, notice);
    send(emit, "take-notice", w.take());
}

void emit_error_notice(const TakeEmitter& emit, std::string message) {
    // The empty third value means that these errors never point to a settings page.
    emit_take_notice(emit, TakeNotice{std::move(message), NoticeTone::kError, std::nullopt});
}

void emit_take_landed(const TakeEmitter& emit, std::int64_t id, bool recovered) {
    json::Writer w;
    write_json(w, records::TakeLanded{id, recovered});
    send(emit, "take-landed", w.take());
}

// The first matching row wins, so an error mentioning both permission and a busy device is
// reported as a permission problem. The needles must be lower case, since they are searched for in
// the lowered text: "Device or resource busy" matches "busy" and gives the message about another
// app. Only the permission row names a settings page.
ArmNotice microphone_error_message(std::string_view label, std::string_view error) {
    const std::string lower = lower_ascii(error);
    const std::string name(label);
    // The sound server's own texts ("Access denied", "Device or resource busy", "No such
    // entity", "Entity killed") fall into the same rows as the Windows codes.
    if (contains_any(lower, {"0x80070005", "access is denied", "access denied", "permission"}))
        return {"Brimloft Rururazer needs permission to record from " + name + ".", "microphone"};
    if (contains_any(lower, {"0x8889000a", "in use", "exclusive", "busy"}))
        return {"Couldn't open " + name
                    + ": another app is using it exclusively (probably your DAW). "
                      "Try recording your DAW's output with Everything you hear.",
                std::nullopt};
    if (contains_any(lower, {"not available", "no longer", "no such entity", "entity killed"}))
        return {name + " isn't connected.", std::nullopt};
    // Uses the error as it was given, not the lowered copy. The unsupported-format text from
    // open_capture_stream has to reach this row, so a needle added above must not occur in it.
    return {"Couldn't open " + name + ": " + std::string(error), std::nullopt};
}

}  // namespace vesk::capture
