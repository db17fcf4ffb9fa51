/*
 * Turns parsed JSON values into C++ numbers, strings, records and enum choices, or into a failure
 * whose text names what was expected. Scalar readers test the value's type before touching its
 * content. RecordReader hides whether a record came as an object or an array: get() finds a field
 * in either, the field methods note the first one missing, and finish() reports it. For tagged
 * enums, read_tagged() picks the variant and the form, which RecordReader::variant() then needs to
 * skip the tag. Refused list lengths are also remembered in a locked, process-wide set.
 */
#include "base/json/read.hpp"

#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::json {
namespace {

// An integer literal of the value within [lo, hi], else the reading failure.
template <class T>
base::Result<T> read_integer(const Value& v, std::string_view expected) {
    // is_number_integer() holds for unsigned numbers too, so they are taken here first, before the
    // signed branch could see them.
    if (v.is_number_unsigned()) {
        const auto u = v.get_ref<const std::uint64_t&>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return base::fail(invalid_value(v, expected));
        }
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get_ref<const std::int64_t&>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign is tested before the cast: for a 64-bit T, -1 would become
            // 18446744073709551615 and pass the range test below.
            if (i < 0)
                return base::fail(invalid_value(v, expected));
            if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) {
                return base::fail(invalid_value(v, expected));
            }
        } else {
            if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
                return base::fail(invalid_value(v, expected));
            }
        }
        return static_cast<T>(i);
    }
    // Numbers with a fraction or exponent end here as well, so 1.0 is a wrong type for an integer,
    // while 300 for a u8 is a wrong value.
    return base::fail(invalid_type(v, expected));
}

// Integers are accepted as reals; those beyond 2^53 may lose their last digits in the conversion.
base::Result<double> read_number(const Value& v, std::string_view expected) {
    switch (v.type()) {
        case Value::value_t::number_float:
            return v.get_ref<const double&>();
        case Value::value_t::number_integer:
            return static_cast<double>(v.get_ref<const std::int64_t&>());
        case Value::value_t::number_unsigned:
            return static_cast<double>(v.get_ref<const std::uint64_t&>());
        default:
            return base::fail(invalid_type(v, expected));
    }
}

}  // namespace

base::Result<std::int64_t> read_i64(const Value& v) {
    return read_integer<std::int64_t>(v, "i64");
}
base::Result<std::int32_t> read_i32(const Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}
base::Result<std::uint8_t> read_u8(const Value& v) {
    return read_integer<std::uint8_t>(v, "u8");
}
base::Result<std::uint16_t> read_u16(const Value& v) {
    return read_integer<std::uint16_t>(v, "u16");
}
base::Result<std::uint32_t> read_u32(const Value& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
base::Result<std::uint64_t> read_usize(const Value& v) {
    return read_integer<std::uint64_t>(v, "usize");
}

base::Result<double> read_f64(const Value& v) {
    return read_number(v, "f64");
}

base::Result<float> read_f32(const Value& v) {
    VESK_TRY_ASSIGN(const double d, read_number(v, "f32"));
    // Beyond the single-precision range the nearest value is an infinity; the plain
    // conversion would be undefined there.
    constexpr double kMax = std::numeric_limits<float>::max();
    if (d > kMax || d < -kMax) {
        // The largest float is 2^128 - 2^104 and the next step would be 2^128, so the midpoint
        // lies 2^103 above the largest. A value exactly there rounds to infinity, hence the strict
        // comparison.
        const float rounded = static_cast<float>(d > 0 ? kMax : -kMax);
        // Values that still round to the largest float stay finite.
        if (std::abs(d) < kMax + std::ldexp(1.0, 103))
            return rounded;
        return d > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

base::Result<bool> read_bool(const Value& v) {
    if (!v.is_boolean())
        return base::fail(invalid_type(v, "a boolean"));
    return v.get_ref<const bool&>();
}

base::Result<std::string> read_string(const Value& v) {
    if (!v.is_string())
        return base::fail(invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
}

bool is_null(const Value& v) {
    return v.is_null();
}

base::Result<std::size_t> sequence_length(const Value& v) {
    if (!v.is_array())
        return base::fail(invalid_type(v, "a sequence"));
    return v.size();
}

namespace {

// The sentences of the bounds that have refused a list: texts of the program's own, a
// few dozen at most.
struct BoundRefusals {
    std::mutex mu;
    // The transparent std::less<> lets a lookup compare other string types without building a
    // std::string.
    std::set<std::string, std::less<>> texts;
};
BoundRefusals& bound_refusals() {
    static auto* refusals = new BoundRefusals;  // never freed: readers run until the end
    return *refusals;
}

}  // namespace

// A value that is not an array passes, leaving the type failure to the reader of the list. A
// length equal to the bound passes too.
base::Result<void> check_length(const Value& v, ListBound bound) {
    if (!v.is_array() || v.size() <= bound.most)
        return {};
    BoundRefusals& known = bound_refusals();
    {
        // The sentence is recorded before the failure is returned, so is_bound_refusal() already
        // knows it when a caller asks. The set drops repeats.
        std::lock_guard lock(known.mu);
        known.texts.emplace(bound.refusal);
    }
    return base::fail(std::string(bound.refusal));
}

// Matches the whole message, so an error that has had context added to it is no longer recognised.
bool is_bound_refusal(const base::Error& error) {
    BoundRefusals& known = bound_refusals();
    std::lock_guard lock(known.mu);
    return known.texts.contains(error.message);
}

// The index is not checked: it must be below the length that sequence_length() gave for the same
// value.
const Value& sequence_element(const Value& v, std::size_t index) {
    return v.get_ref<const Value::array_t&>()[index];
}

// The reader keeps a pointer to `v` and a view of `fields`, so both must outlive it. The
// expected-length text is built for the array form alone, the only one where finish() uses it.
base::Result<RecordReader> RecordReader::open(const Value& v, std::string_view record,
                                              std::span<const FieldDef> fields) {
    RecordReader r;
    r.fields_ = fields;
    if (v.is_object()) {
        r.object_ = &v;
    } else if (v.is_array()) {
        r.array_ = &v;
        r.length_expected_ = "struct " + std::string(record) + " with "
                             + std::to_string(fields.size()) + " elements";
    } else {
        return base::fail(invalid_type(v, "struct " + std::string(record)));
    }
    return r;
}

// Does not check the form itself: `v` must be an object, or an array holding at least the tag, as
// read_tagged() has established.
RecordReader RecordReader::variant(const Value& v, bool array_form, std::string_view qualified,
                                   std::span<const FieldDef> fields) {
    RecordReader r;
    r.fields_ = fields;
    r.variant_ = true;
    if (array_form) {
        r.array_ = &v;
        r.offset_ = 1;
        r.length_expected_ = "struct variant " + std::string(qualified) + " with "
                             + std::to_string(fields.size())
                             + (fields.size() == 1 ? " element" : " elements");
    } else {
        r.object_ = &v;
    }
    return r;
}

// Keys the record does not declare are never looked up, which is how they come to be skipped. In a
// variant's array, field 0 is element 1, after the tag.
const Value* RecordReader::get(std::size_t index) const {
    if (object_ != nullptr) {
        const auto& members = object_->get_ref<const Value::object_t&>();
        const auto it = members.find(std::string(fields_[index].name));
        return it == members.end() ? nullptr : &it->second;
    }
    const auto& elements = array_->get_ref<const Value::array_t&>();
    const std::size_t at = offset_ + index;
    return at < elements.size() ? &elements[at] : nullptr;
}

// Keeps the first index noted, which is the first in declared order only if the field methods are
// called in that order.
void RecordReader::note_missing(std::size_t index) {
    if (!missing_)
        missing_ = index;
}

base::Result<void> RecordReader::finish() const {
    if (object_ != nullptr) {
        if (missing_)
            return base::fail(missing_field(fields_[*missing_].name));
        return {};
    }
    // The tag is not counted: a variant with two fields sent as a tag and one value has a length
    // of 1 here.
    const std::size_t present = array_->size() - offset_;
    // An array that ends early fails only if a field was noted missing; when just defaulted fields
    // are left out, it passes both tests.
    if (missing_)
        return base::fail(invalid_length(present, length_expected_));
    // Surplus elements are an error, unlike surplus keys of an object.
    if (present > fields_.size()) {
        if (variant_) {
            const std::size_t n = fields_.size();
            return base::fail(invalid_length(
                present, std::to_string(n) + (n == 1 ? " element" : " elements") + " in sequence"));
        }
        return base::fail(invalid_length(present, "fewer elements in array"));
    }
    return {};
}

// The position in `names` is the result, so callers depend on the order of that list.
base::Result<std::size_t> variant_index(std::string_view name,
                                        std::span<const std::string_view> names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return base::fail(unknown_variant(name, names));
}

base::Result<std::size_t> read_unit_variant(const Value& v,
                                            std::span<const std::string_view> names) {
    if (v.is_string())
        return variant_index(v.get_ref<const std::string&>(), names);
    if (v.is_object()) {
        // Also keeps an empty object away from the begin() below, which would have no member to
        // point at.
        if (v.size() != 1)
            return base::fail(invalid_value_text("map", "map with a single key"));
        const auto& [name, content] = *v.get_ref<const Value::object_t&>().begin();
        // The name is judged before its content, so an unknown name is reported even when its
        // content is not null either.
        VESK_TRY_ASSIGN(const std::size_t index, variant_index(name, names));
        if (!content.is_null())
            return base::fail(invalid_type(content, "unit variant"));
        return index;
    }
    return base::fail(invalid_type(v, "string or map"));
}

base::Result<Tagged> read_tagged(const Value& v, std::string_view enum_name,
                                 std::string_view tag_key,
                                 std::span<const std::string_view> names) {
    const std::string expected = "internally tagged enum " + std::string(enum_name);
    const Value* tag = nullptr;
    Tagged out;
    // Points into the caller's value, which must outlive the result.
    out.value = &v;
    if (v.is_object()) {
        const auto& members = v.get_ref<const Value::object_t&>();
        const auto it = members.find(std::string(tag_key));
        if (it == members.end())
            return base::fail(missing_field(tag_key));
        tag = &it->second;
    } else if (v.is_array()) {
        // Without an element there is no tag, and front() on an empty array is undefined.
        if (v.empty())
            return base::fail(invalid_length(0, expected));
        tag = &v.get_ref<const Value::array_t&>().front();
        // Recorded so that later steps know to leave the first element out of the fields.
        out.array_form = true;
    } else {
        return base::fail(invalid_type(v, expected));
    }
    if (!tag->is_string())
        return base::fail(invalid_type(*tag, "variant identifier"));
    VESK_TRY_ASSIGN(out.variant, variant_index(tag->get_ref<const std::string&>(), names));
    return out;
}

// Counts what follows the tag: an array of a tag and two more elements is reported with length 2.
base::Result<void> unit_variant_content(const Tagged& tagged) {
    if (tagged.array_form && tagged.value->size() > 1) {
        return base::fail(invalid_length(tagged.value->size() - 1, "0 elements in sequence"));
    }
    return {};
}

}  // namespace vesk::json
