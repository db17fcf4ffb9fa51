#include "base/json/value.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "base/json/dom_builder.hpp"
#include "base/json/messages.hpp"

namespace vesk::json {

bool DomBuilder::null() {
    return put(Value(nullptr));
}
bool DomBuilder::boolean(bool v) {
    return put(Value(v));
}
bool DomBuilder::number_integer(number_integer_t v) {
    return put(Value(v));
}
bool DomBuilder::number_unsigned(number_unsigned_t v) {
    return put(Value(v));
}
bool DomBuilder::number_float(number_float_t v, const string_t& /*text*/) {
    if (!std::isfinite(v))
        return refuse("number out of range");
    return put(Value(v));
}
bool DomBuilder::string(string_t& v) {
    return put(Value(std::move(v)));
}
bool DomBuilder::binary(binary_t& /*v*/) {
    return refuse("unexpected binary value");
}

bool DomBuilder::start_object(std::size_t /*elements*/) {
    return open(Value(Value::value_t::object));
}
bool DomBuilder::key(string_t& k) {
    Value& object = *stack_.back();
    if (duplicates_ == DuplicateKeys::kFail && object.contains(k)) {
        return refuse(duplicate_field(k));
    }
    pending_key_ = k;
    pending_ = &object[k];
    return true;
}
bool DomBuilder::end_object() {
    stack_.pop_back();
    return true;
}
bool DomBuilder::start_array(std::size_t /*elements*/) {
    return open(Value(Value::value_t::array));
}
bool DomBuilder::end_array() {
    stack_.pop_back();
    return true;
}
bool DomBuilder::parse_error(std::size_t position, const std::string& /*last_token*/,
                             const nlohmann::detail::exception& /*ex*/) {
    if (error_.empty()) {
        error_ = "invalid JSON at character " + std::to_string(position);
    }
    return false;
}

void DomBuilder::drop_pending() {
    stack_.back()->erase(pending_key_);
    pending_ = nullptr;
}
bool DomBuilder::reopen_pending(Value v) {
    pending_ = &(*stack_.back())[pending_key_];
    return open(std::move(v));
}

// Places a value where the parse stands: the root, after a key, or in an array.
Value* DomBuilder::place(Value v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(v));
        return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
}
bool DomBuilder::put(Value v) {
    place(std::move(v));
    return true;
}
bool DomBuilder::open(Value v) {
    if (stack_.size() >= kMaxDepth)
        return refuse("recursion limit exceeded");
    stack_.push_back(place(std::move(v)));
    return true;
}
bool DomBuilder::refuse(std::string text) {
    error_ = std::move(text);
    return false;
}

base::Result<Value> parse_with(std::string_view text, DomBuilder& builder) {
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                     Value::input_format_t::json, /*strict=*/true);
    if (!ok) {
        return base::fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return builder.take();
}

base::Result<Value> parse_text(std::string_view text, DuplicateKeys duplicates) {
    DomBuilder builder(duplicates);
    return parse_with(text, builder);
}

}  // namespace vesk::json
