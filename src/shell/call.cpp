#include "shell/call.hpp"

#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/parse_budget.hpp"
#include "shell/frame_texts.hpp"

namespace vesk::shell {
namespace {

// Finds the root's "cmd" string and stops there, keeping nothing else: what is left
// of a call whose reading ran out of memory.
class CommandFinder final : public nlohmann::json_sax<json::Value> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& v) override {
        if (depth_ == 1 && at_cmd_) {
            command = std::move(v);
            return false;
        }
        at_cmd_ = false;
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t& k) override {
        at_cmd_ = depth_ == 1 && k == "cmd";
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::string command;

  private:
    bool enter() {
        at_cmd_ = false;
        ++depth_;
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    int depth_ = 0;
    bool at_cmd_ = false;
};

// Never given back: calls may still hold values while the program ends.
json::ParsePool& call_pool() {
    static auto* pool = new json::ParsePool(kCallValuesPool);
    return *pool;
}

// What a call's reading keeps, with the budget its values were charged to: the
// arguments and the lists share it, and the budget gives its bytes back to the pool
// when the last of them goes.
struct ReadValues {
    ReadValues() : budget(call_pool(), kCallValuesMost) {}
    json::ParseBudget budget;
    json::Value args;
    json::IntegerLists lists;
};

// The call, or the refusal its budget gave (none when the text is simply no call).
Call read(std::string_view text, std::optional<std::string_view>& refused) {
    Call call;
    auto values = std::make_shared<ReadValues>();
    auto parsed =
        json::parse_text_lifting_integer_lists(text, "args", values->lists, &values->budget);
    switch (values->budget.refusal()) {
        case json::ParseBudget::Refusal::none:
            break;
        case json::ParseBudget::Refusal::too_large:
            refused = kCallTooLarge;
            return call;
        case json::ParseBudget::Refusal::pool_dry:
            refused = kCallsBusy;
            return call;
    }
    if (!parsed || !parsed->is_object())
        return call;
    auto cmd = parsed->find("cmd");
    if (cmd != parsed->end() && cmd->is_string())
        call.command = cmd->get_ref<const std::string&>();
    auto a = parsed->find("args");
    if (a != parsed->end() && !a->is_null())
        values->args = std::move(*a);
    else
        values->args = json::Value::object();
    parsed = json::Value();  // the rest of the text's values go before the call is run
    call.args = std::shared_ptr<const json::Value>(values, &values->args);
    if (!values->lists.empty() && call.args->is_object())
        call.integer_lists = std::shared_ptr<json::IntegerLists>(values, &values->lists);
    return call;
}

}  // namespace

Call read_call_message(std::string_view text) noexcept {
    std::optional<std::string_view> refused;
    try {
        Call call = read(text, refused);
        if (!refused)
            return call;
    } catch (const std::bad_alloc&) {
        refused = kOutOfMemory;
    }
    Call call;  // what the failed reading held is gone by now
    try {
        CommandFinder finder;
        json::Value::sax_parse(text.begin(), text.end(), &finder, json::Value::input_format_t::json,
                               /*strict=*/false);
        call.command = std::move(finder.command);
        call.refusal = std::string(*refused);
    } catch (...) {
        call = Call{};
    }
    return call;
}

}  // namespace vesk::shell
