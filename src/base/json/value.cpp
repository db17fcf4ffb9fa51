#include "base/json/value.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/integer_lists.hpp"
#include "base/json/messages.hpp"

namespace vesk::json {
namespace {

// Builds the value like nlohmann's own DOM parser, adding the depth limit and the
// duplicate-key check.
class DomBuilder final : public nlohmann::json_sax<Value> {
  public:
    explicit DomBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}
    // Lifts the integer arrays under the keys of the top-level member `holder`.
    DomBuilder(std::string_view holder, IntegerLists& lists)
        : duplicates_(DuplicateKeys::kLastWins), holder_(holder), lists_(&lists) {}

    bool null() override { return unlift() && put(Value(nullptr)); }
    bool boolean(bool v) override { return unlift() && put(Value(v)); }
    bool number_integer(number_integer_t v) override {
        if (lifting_) {
            lifted_.push_back(v);
            return true;
        }
        return put(Value(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (lifting_ && v <= static_cast<number_unsigned_t>(INT64_MAX)) {
            lifted_.push_back(static_cast<std::int64_t>(v));
            return true;
        }
        return unlift() && put(Value(v));
    }
    bool number_float(number_float_t v, const string_t& /*text*/) override {
        if (!std::isfinite(v))
            return refuse("number out of range");
        return unlift() && put(Value(v));
    }
    bool string(string_t& v) override { return unlift() && put(Value(std::move(v))); }
    bool binary(binary_t& /*v*/) override { return refuse("unexpected binary value"); }

    bool start_object(std::size_t /*elements*/) override {
        return unlift() && open(Value(Value::value_t::object));
    }
    bool key(string_t& k) override {
        Value& object = *stack_.back();
        if (duplicates_ == DuplicateKeys::kFail && object.contains(k)) {
            return refuse(duplicate_field(k));
        }
        if (lists_ != nullptr) {
            if (stack_.size() == 1) {
                root_key_ = k;
                if (k == holder_)
                    lists_->clear();  // a repeated holder: the last one wins
            } else if (in_holder()) {
                std::erase_if(*lists_, [&](const auto& list) { return list.first == k; });
            }
        }
        pending_key_ = k;
        pending_ = &object[k];
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t /*elements*/) override {
        if (!unlift())
            return false;
        if (lists_ != nullptr && in_holder()) {
            // Left out of the value until an item shows that it is no list of integers.
            stack_.back()->erase(pending_key_);
            pending_ = nullptr;
            lifting_ = true;
            lifted_.clear();
            return true;
        }
        return open(Value(Value::value_t::array));
    }
    bool end_array() override {
        if (lifting_) {
            lifting_ = false;
            lists_->emplace_back(pending_key_, std::move(lifted_));
            lifted_ = {};
            return true;
        }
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
    // Directly inside the object of the root's member `holder`.
    bool in_holder() const {
        return stack_.size() == 2 && root_.is_object() && root_key_ == holder_
               && stack_.back()->is_object();
    }
    // An item that is no integer within i64 came: the array goes into the value after
    // all, with the integers read so far, and the parse goes on inside it.
    bool unlift() {
        if (!lifting_)
            return true;
        lifting_ = false;
        Value array(Value::value_t::array);
        array.get_ref<Value::array_t&>().reserve(lifted_.size());
        for (const std::int64_t v : lifted_)
            array.push_back(Value(v));
        lifted_ = {};
        Value& slot = (*stack_.back())[pending_key_];
        slot = std::move(array);
        stack_.push_back(&slot);
        return true;
    }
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
    std::string holder_;
    IntegerLists* lists_ = nullptr;
    std::string root_key_;     // the root's key being read
    std::string pending_key_;  // the key whose value comes next
    bool lifting_ = false;     // inside an array being lifted into `lifted_`
    std::vector<std::int64_t> lifted_;
    Value root_;
    std::vector<Value*> stack_;
    Value* pending_ = nullptr;
    std::string error_;
};

}  // namespace

namespace {

base::Result<Value> parse_with(std::string_view text, DomBuilder& builder) {
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder,
                                     Value::input_format_t::json, /*strict=*/true);
    if (!ok) {
        return base::fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return builder.take();
}

}  // namespace

base::Result<Value> parse_text(std::string_view text, DuplicateKeys duplicates) {
    DomBuilder builder(duplicates);
    return parse_with(text, builder);
}

base::Result<Value> parse_text_lifting_integer_lists(std::string_view text, std::string_view holder,
                                                     IntegerLists& lists) {
    lists.clear();
    DomBuilder builder(holder, lists);
    auto parsed = parse_with(text, builder);
    if (!parsed)
        lists.clear();
    return parsed;
}

}  // namespace vesk::json
