#pragma once

// Writes compact JSON text in the order the caller gives: records keep their declared
// field order, absent and non-finite values become null, numbers take their shortest
// form (number_format.hpp), and text is always valid UTF-8 (invalid bytes become
// U+FFFD) so the page never receives a broken message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk::json {

class Writer {
  public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next value inside an object.
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void f64(double value);  // null when not finite
    void f32(float value);   // null when not finite; shortest single-precision form
    void string(std::string_view text);
    // Inserts text that already is one JSON value.
    void raw(std::string_view json_text);

    // Field helpers: the key, then the value; an empty optional is written as null.
    void field_null(std::string_view name) {
        key(name);
        null();
    }
    void field_bool(std::string_view name, bool value) {
        key(name);
        boolean(value);
    }
    void field_str(std::string_view name, std::string_view text) {
        key(name);
        string(text);
    }
    void field_str(std::string_view name, const std::string& text) {
        key(name);
        string(text);
    }
    void field_str(std::string_view name, const char* text) {
        key(name);
        string(text);
    }
    void field_str(std::string_view name, const std::optional<std::string>& text) {
        key(name);
        text ? string(*text) : null();
    }
    void field_strs(std::string_view name, const std::vector<std::string>& texts) {
        key(name);
        strings(texts);
    }
    void field_f64(std::string_view name, double value) {
        key(name);
        f64(value);
    }
    void field_f64(std::string_view name, const std::optional<double>& value) {
        key(name);
        value ? f64(*value) : null();
    }
    void field_f32(std::string_view name, float value) {
        key(name);
        f32(value);
    }
    void field_f32(std::string_view name, const std::optional<float>& value) {
        key(name);
        value ? f32(*value) : null();
    }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void field_int(
        std::string_view name, I value) {
        key(name);
        write_int(value);
    }
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) void field_int(
        std::string_view name, const std::optional<I>& value) {
        key(name);
        value ? write_int(*value) : null();
    }
    void strings(const std::vector<std::string>& texts);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

  private:
    template <class I>
    void write_int(I value) {
        if constexpr (std::is_signed_v<I>) {
            integer(static_cast<std::int64_t>(value));
        } else {
            unsigned_integer(static_cast<std::uint64_t>(value));
        }
    }
    void separate();

    std::string out_;
    bool need_comma_ = false;
};

// The two ways append_quoted writes a text. Both escape quotes, backslashes, "\n", "\r"
// and "\t"; they differ in the other control characters and in bytes that are not UTF-8.
enum class QuoteForm {
    json,   // a JSON string literal: "\b", "\f", "\u001b"; invalid UTF-8 as U+FFFD
    debug,  // as failure texts quote a text (messages.hpp): "\0", "\u{1b}", "\u{7f}"; every
            // byte of 0x80 and above as it is
};

// Appends text in double quotes with backslash escapes, in the given form.
void append_quoted(std::string& out, std::string_view text, QuoteForm form = QuoteForm::json);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

}  // namespace vesk::json
