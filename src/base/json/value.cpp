#include "base/json/value.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/messages.hpp"

namespace vesk::json {
namespace {

// Builds the value like nlohmann's own DOM parser, adding the depth limit and the
// duplicate-key check.
class DomBuilder final : public nlohmann::json_sax<Value> {
  public:
    explicit DomBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t& /*text*/) override {
        if (!std::isfinite(v))
            return refuse("number out of range");
        return put(Value(v));
    }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t& /*v*/) override { return refuse("unexpected binary value"); }

    bool start_object(std::size_t /*elements*/) override {
        return open(Value(Value::value_t::object));
    }
    bool key(string_t& k) override {
        Value& object = *stack_.back();
        if (duplicates_ == DuplicateKeys::kFail && object.contains(k)) {
            return refuse(duplicate_field(k));
        }
        pending_ = &object[k];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        return open(Value(Value::value_t::array));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const nlohmann::detail::exception& /*ex*/) override {
        if (error_.empty()) {
            error_ = "invalid JSON at character " + std::to_string(position);
        }
        return false;
    }

    Value take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    // Places a value where the parse stands: the root, after a key, or in an array.
    Value* place(Value v) {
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
    bool put(Value v) {
        place(std::move(v));
        return true;
    }
    bool open(Value v) {
        if (stack_.size() >= kMaxDepth)
            return refuse("recursion limit exceeded");
        stack_.push_back(place(std::move(v)));
        return true;
    }
    bool refuse(std::string text) {
        error_ = std::move(text);
        return false;
    }

    DuplicateKeys duplicates_;
    Value root_;
    std::vector<Value*> stack_;
    Value* pending_ = nullptr;
    std::string error_;
};

}  // namespace

base::Result<Value> parse_text(std::string_view text, DuplicateKeys duplicates) {
    DomBuilder builder(duplicates);
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                     Value::input_format_t::json, /*strict=*/true);
    if (!ok) {
        return base::fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return builder.take();
}

}  // namespace vesk::json
