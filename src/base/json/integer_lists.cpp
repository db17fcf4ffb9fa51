#include "base/json/integer_lists.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/json/dom_builder.hpp"

namespace vesk::json {
namespace {

// A number kept in a list: 8 bytes, three times over while the list grows (its old
// numbers and room for twice as many).
constexpr std::size_t kLiftedCost = 3 * sizeof(std::int64_t);

// Builds the value as parse_text does, except that the integer arrays under the keys of
// the top-level member `holder` go into `lists`.
class LiftingBuilder final : public DomBuilder {
  public:
    LiftingBuilder(std::string_view holder, IntegerLists& lists, ParseBudget* budget)
        : DomBuilder(DuplicateKeys::kLastWins, budget), holder_(holder), lists_(lists) {}

    bool null() override { return unlift() && DomBuilder::null(); }
    bool boolean(bool v) override { return unlift() && DomBuilder::boolean(v); }
    bool number_integer(number_integer_t v) override {
        if (lifting_) {
            if (!charge(kLiftedCost))
                return false;
            lifted_.push_back(v);
            return true;
        }
        return DomBuilder::number_integer(v);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (lifting_ && v <= static_cast<number_unsigned_t>(INT64_MAX)) {
            if (!charge(kLiftedCost))
                return false;
            lifted_.push_back(static_cast<std::int64_t>(v));
            return true;
        }
        return unlift() && DomBuilder::number_unsigned(v);
    }
    bool number_float(number_float_t v, const string_t& text) override {
        return unlift() && DomBuilder::number_float(v, text);
    }
    bool string(string_t& v) override { return unlift() && DomBuilder::string(v); }
    bool start_object(std::size_t elements) override {
        return unlift() && DomBuilder::start_object(elements);
    }
    bool key(string_t& k) override {
        if (depth() == 1) {
            root_key_ = k;
            if (k == holder_)
                lists_.clear();  // a repeated holder: the last one wins
        } else if (in_holder()) {
            std::erase_if(lists_, [&](const auto& list) { return list.first == k; });
        }
        return DomBuilder::key(k);
    }
    bool start_array(std::size_t elements) override {
        if (!unlift())
            return false;
        if (!in_holder())
            return DomBuilder::start_array(elements);
        // Left out of the value until an item shows that it is no list of integers.
        drop_pending();
        lifting_ = true;
        lifted_.clear();
        return true;
    }
    bool end_array() override {
        if (!lifting_)
            return DomBuilder::end_array();
        lifting_ = false;
        lists_.emplace_back(pending_key(), std::move(lifted_));
        lifted_ = {};
        return true;
    }

  private:
    // Directly inside the object of the root's member `holder`.
    bool in_holder() const {
        return depth() == 2 && root().is_object() && root_key_ == holder_
               && open_container().is_object();
    }
    // An item that is no integer within i64 came: the array goes into the value after
    // all, with the integers read so far, and the parse goes on inside it.
    bool unlift() {
        if (!lifting_)
            return true;
        lifting_ = false;
        // The values take 16 bytes a number beside what the numbers took.
        if (!charge(lifted_.size() * sizeof(Value)))
            return false;
        Value array(Value::value_t::array);
        array.get_ref<Value::array_t&>().reserve(lifted_.size());
        for (const std::int64_t v : lifted_)
            array.push_back(Value(v));
        lifted_ = {};
        return reopen_pending(std::move(array));
    }

    std::string holder_;
    IntegerLists& lists_;
    std::string root_key_;  // the root's key being read
    bool lifting_ = false;  // inside an array being lifted into `lifted_`
    std::vector<std::int64_t> lifted_;
};

}  // namespace

base::Result<Value> parse_text_lifting_integer_lists(std::string_view text, std::string_view holder,
                                                     IntegerLists& lists, ParseBudget* budget) {
    lists.clear();
    LiftingBuilder builder(holder, lists, budget);
    auto parsed = parse_with(text, builder);
    if (!parsed)
        lists.clear();
    return parsed;
}

}  // namespace vesk::json
