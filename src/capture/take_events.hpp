#pragma once

// What take capture tells the page: the periodic "take-status", the one-sentence
// "take-notice", the ArmNotice an arming returns, and the rule that turns a sound
// server error met while opening a source into the sentence the user reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/writer.hpp"
#include "capture/take_context.hpp"
#include "records/enumerations.hpp"

namespace vesk::capture {

struct TakeStatus {
    records::CaptureState state = records::CaptureState::kIdle;
    std::string source;
    float seconds = 0;
    float level = 0;
    std::vector<float> bars;
    float threshold = 0;
    float floor = 0;
    float silent_for = 0;
    bool clipped = false;
    std::uint32_t takes = 0;
    bool nothing_yet = false;
};

enum class NoticeTone { kError, kInfo };

struct TakeNotice {
    std::string message;
    NoticeTone tone = NoticeTone::kError;
    std::optional<std::string> settings;  // "microphone" or none
};

struct ArmNotice {
    std::string message;
    std::optional<std::string> settings;
    friend bool operator==(const ArmNotice&, const ArmNotice&) = default;
};

void write_json(json::Writer& w, const TakeStatus& s);
void write_json(json::Writer& w, const TakeNotice& n);
void write_json(json::Writer& w, const ArmNotice& n);

// Sends through the context's emitter; a missing emitter sends nothing.
void emit_take_status(const TakeEmitter& emit, const TakeStatus& status);
void emit_take_notice(const TakeEmitter& emit, const TakeNotice& notice);
// A "take-notice" with tone "error" and no settings page.
void emit_error_notice(const TakeEmitter& emit, std::string message);
void emit_take_landed(const TakeEmitter& emit, std::int64_t id, bool recovered);

// The sentence for an error met while opening `label` (a device name, "the input" or
// "your audio output"). Matches the error text without regard to case.
ArmNotice microphone_error_message(std::string_view label, std::string_view error);

}  // namespace vesk::capture
