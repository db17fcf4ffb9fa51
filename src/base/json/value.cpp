#include "base/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "base/json/dom_builder.hpp"
#include "base/json/messages.hpp"

namespace vesk::json {
namespace {

// What glibc's heap takes for a block of `n` bytes: the size and 8, rounded up to 16,
// and 32 at least.
constexpr std::size_t heap_block(std::size_t n) {
    return std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16);
}

// A text beyond its in-place capacity has a block of its own.
std::size_t text_cost(const std::string& s) {
    return s.size() < sizeof(std::string) / 2 ? 0 : heap_block(s.size() + 1);
}

// What a value holds on the heap beside its slot.
std::size_t value_cost(const Value& v) {
    switch (v.type()) {
        case Value::value_t::string:
            return heap_block(sizeof(Value::string_t)) + text_cost(v.get_ref<const std::string&>());
        case Value::value_t::array:
            return heap_block(sizeof(Value::array_t));
        case Value::value_t::object:
            return heap_block(sizeof(Value::object_t));
        default:
            return 0;
    }
}

// A slot in an array: its 16 bytes three times over, since an array that grows holds
// its old slots and twice as many new ones for a moment. A member of an object: a node
// of its tree, and the key's text.
constexpr std::size_t kArraySlot = 3 * sizeof(Value);
std::size_t member_cost(const std::string& key) {
    return heap_block(4 * sizeof(void*) + sizeof(Value::object_t::value_type)) + text_cost(key);
}

}  // namespace

bool DomBuilder::charge(std::size_t bytes) {
    if (budget_ == nullptr || budget_->charge(bytes))
        return true;
    return refuse(budget_->refusal() == ParseBudget::Refusal::too_large
                      ? "the text holds too much to parse"
                      : "no room is left to parse the text");
}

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
    if (!charge(member_cost(k)))
        return false;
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
    const bool in_array = !stack_.empty() && stack_.back()->is_array();
    if (!charge(value_cost(v) + (in_array ? kArraySlot : 0)))
        return false;
    place(std::move(v));
    return true;
}
bool DomBuilder::open(Value v) {
    if (stack_.size() >= kMaxDepth)
        return refuse("recursion limit exceeded");
    const bool in_array = !stack_.empty() && stack_.back()->is_array();
    if (!charge(value_cost(v) + (in_array ? kArraySlot : 0)))
        return false;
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

base::Result<Value> parse_text_within(std::string_view text, ParseBudget& budget) {
    DomBuilder builder(DuplicateKeys::kLastWins, &budget);
    return parse_with(text, builder);
}

}  // namespace vesk::json
