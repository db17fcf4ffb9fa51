#pragma once

// The SAX handler that builds a parsed value, for the parsers of this folder only (it
// needs nlohmann's full header, which stays out of the public ones). It builds the
// value like nlohmann's own DOM parser, adding the depth limit, the duplicate-key check
// and, when given a budget, the charge of what each value costs; a parser that reads
// some parts of the text elsewhere derives from it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/parse_budget.hpp"
#include "base/json/value.hpp"

namespace vesk::json {

class DomBuilder : public nlohmann::json_sax<Value> {
  public:
    // Every value built is charged to `budget`, when given; the parse stops at its
    // first refusal.
    explicit DomBuilder(DuplicateKeys duplicates, ParseBudget* budget = nullptr)
        : duplicates_(duplicates), budget_(budget) {}

    bool null() override;
    bool boolean(bool v) override;
    bool number_integer(number_integer_t v) override;
    bool number_unsigned(number_unsigned_t v) override;
    bool number_float(number_float_t v, const string_t& text) override;
    bool string(string_t& v) override;
    bool binary(binary_t& v) override;
    bool start_object(std::size_t elements) override;
    bool key(string_t& k) override;
    bool end_object() override;
    bool start_array(std::size_t elements) override;
    bool end_array() override;
    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& ex) override;

    Value take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  protected:
    // Containers open around the parse: 0 before the root, 1 inside it.
    std::size_t depth() const { return stack_.size(); }
    const Value& root() const { return root_; }
    // The innermost open container.
    const Value& open_container() const { return *stack_.back(); }
    // The key whose value comes next.
    const std::string& pending_key() const { return pending_key_; }
    // The pending key's value is read elsewhere: the key leaves the open object.
    void drop_pending();
    // The pending key gets its slot back, holding `v`, and the parse goes on inside it.
    bool reopen_pending(Value v);
    // Charges `bytes` that the parse holds beside its values; false stops the parse.
    bool charge(std::size_t bytes);

  private:
    Value* place(Value v);
    bool put(Value v);
    bool open(Value v);
    bool refuse(std::string text);

    DuplicateKeys duplicates_;
    ParseBudget* budget_;
    std::string pending_key_;
    Value root_;
    std::vector<Value*> stack_;
    Value* pending_ = nullptr;
    std::string error_;
};

// Parses `text` through `builder`: the value it built, or the first error it met.
base::Result<Value> parse_with(std::string_view text, DomBuilder& builder);

}  // namespace vesk::json
