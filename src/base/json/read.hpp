#pragma once

// Typed reading of parsed JSON values into records, failing with the exact texts of
// messages.hpp. Records come as an object (keys by name, unknown keys skipped) or as
// an array of their field values in declared order. Readers never throw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/messages.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"

namespace vesk::json {

// Primitive readers. Integers accept only numbers written without fraction or
// exponent, within range; reals accept any number; null fails (see read_optional).
base::Result<std::int64_t> read_i64(const Value& v);
base::Result<std::int32_t> read_i32(const Value& v);
base::Result<std::uint8_t> read_u8(const Value& v);
base::Result<std::uint16_t> read_u16(const Value& v);
base::Result<std::uint32_t> read_u32(const Value& v);
base::Result<std::uint64_t> read_usize(const Value& v);
base::Result<double> read_f64(const Value& v);
base::Result<float> read_f32(const Value& v);  // nearest single-precision value
base::Result<bool> read_bool(const Value& v);
base::Result<std::string> read_string(const Value& v);

bool is_null(const Value& v);

// Length of an array, or the invalid-type failure expecting "a sequence".
base::Result<std::size_t> sequence_length(const Value& v);
const Value& sequence_element(const Value& v, std::size_t index);

// The element type of a reader function's result.
template <class F>
using ReadType = typename std::invoke_result_t<F&, const Value&>::value_type;

// The most items a list may hold, and the sentence that refuses more. Every list read
// from outside declares one, so that its length is bounded where it is read.
struct ListBound {
    std::size_t most;
    std::string_view refusal;
};

// The bound's sentence when `v` is an array longer than it allows.
base::Result<void> check_length(const Value& v, ListBound bound);
// Whether `error` is such a refusal: its sentence stands as it is where a caller would
// wrap a reader's message in its own context (a command's argument error).
bool is_bound_refusal(const base::Error& error);

// A list of at most `bound.most` items: an array whose every element reads with
// `read`. A longer one is refused with the bound's sentence before any item is read.
template <class F>
base::Result<std::vector<ReadType<F>>> read_list(const Value& v, ListBound bound, F&& read) {
    VESK_TRY_ASSIGN(const std::size_t n, sequence_length(v));
    VESK_TRY(check_length(v, bound));
    std::vector<ReadType<F>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        VESK_TRY_ASSIGN(auto item, read(sequence_element(v, i)));
        out.push_back(std::move(item));
    }
    return out;
}

// Null reads as none, anything else as `read` reads it.
template <class F>
base::Result<std::optional<ReadType<F>>> read_optional(const Value& v, F&& read) {
    if (is_null(v))
        return std::optional<ReadType<F>>();
    VESK_TRY_ASSIGN(auto item, read(v));
    return std::optional<ReadType<F>>(std::move(item));
}

// One field of a record: its key, and whether an array form may leave it out (a field
// with a default value). In the object form every optional field may be left out.
struct FieldDef {
    std::string_view name;
    bool has_default = false;
};

// Reads the fields of one record from its object or array form. Call the field
// methods in declared order, then finish(): a missing field is reported only after
// every present field has read, naming the first missing one in declared order.
class RecordReader {
  public:
    // A record: an object or an array, else "invalid type: ..., expected struct Name".
    static base::Result<RecordReader> open(const Value& v, std::string_view record,
                                           std::span<const FieldDef> fields);
    // The content of a variant of a tagged enum (enum_name::variant): the object
    // itself, or the array elements after the tag.
    static RecordReader variant(const Value& v, bool array_form, std::string_view qualified,
                                std::span<const FieldDef> fields);

    // The value of field i, or nullptr when its key or element is absent.
    const Value* get(std::size_t index) const;

    // Absent: the record fails (missing field, or invalid length for the array form).
    template <class T, class F>
    base::Result<void> required(std::size_t index, T& out, F&& read) {
        const Value* v = get(index);
        if (v == nullptr) {
            note_missing(index);
            return {};
        }
        return assign(out, read(*v));
    }

    // Absent: `out` keeps the default it holds.
    template <class T, class F>
    base::Result<void> defaulted(std::size_t index, T& out, F&& read) {
        const Value* v = get(index);
        if (v == nullptr)
            return {};
        return assign(out, read(*v));
    }

    // Absent or null: none. An array form must still hold the element unless the
    // field has a default.
    template <class T, class F>
    base::Result<void> optional(std::size_t index, std::optional<T>& out, F&& read) {
        const Value* v = get(index);
        out.reset();
        if (v == nullptr) {
            if (array_ != nullptr && !fields_[index].has_default)
                note_missing(index);
            return {};
        }
        return assign(out, read_optional(*v, read));
    }

    // The missing-field or array-length failure, if any.
    base::Result<void> finish() const;

  private:
    RecordReader() = default;
    void note_missing(std::size_t index);

    template <class T, class R>
    static base::Result<void> assign(T& out, R&& result) {
        if (!result)
            return base::fail(std::move(result).error());
        out = std::move(*result);
        return {};
    }

    const Value* object_ = nullptr;
    const Value* array_ = nullptr;
    std::size_t offset_ = 0;  // array elements before the fields (a variant's tag)
    std::span<const FieldDef> fields_;
    std::string length_expected_;
    bool variant_ = false;
    std::optional<std::size_t> missing_;
};

// A unit enumeration: a string naming one of `names`, or an object whose only key is
// the name with null as its value. Gives the name's index.
base::Result<std::size_t> read_unit_variant(const Value& v,
                                            std::span<const std::string_view> names);
// Only the name text (for callers that already hold a string).
base::Result<std::size_t> variant_index(std::string_view name,
                                        std::span<const std::string_view> names);

// An internally tagged enumeration: an object with the tag key, or an array whose
// first element is the tag. `variant` is the index of the tag's name.
struct Tagged {
    std::size_t variant = 0;
    const Value* value = nullptr;
    bool array_form = false;
};
base::Result<Tagged> read_tagged(const Value& v, std::string_view enum_name,
                                 std::string_view tag_key, std::span<const std::string_view> names);
// A variant without fields: an object ignores its other keys; an array holds only the tag.
base::Result<void> unit_variant_content(const Tagged& tagged);

// A command argument's reading failure becomes the command's invalid-arguments text,
// unless its sentence stands whole.
template <class T>
base::Result<T> as_command_arg(base::Result<T> result, std::string_view command,
                               std::string_view key) {
    if (!result && !is_bound_refusal(result.error()))
        return base::fail(invalid_args(command, key, result.error().message));
    return result;
}

}  // namespace vesk::json
