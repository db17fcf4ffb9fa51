#include "shell/call.hpp"

#include <new>
#include <utility>

#include <nlohmann/json.hpp>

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

Call read(std::string_view text) {
    Call call;
    auto lists = std::make_shared<json::IntegerLists>();
    auto parsed = json::parse_text_lifting_integer_lists(text, "args", *lists);
    if (!parsed || !parsed->is_object())
        return call;
    auto cmd = parsed->find("cmd");
    if (cmd != parsed->end() && cmd->is_string())
        call.command = cmd->get_ref<const std::string&>();
    auto a = parsed->find("args");
    call.args = std::make_shared<json::Value>(
        a == parsed->end() || a->is_null() ? json::Value::object() : std::move(*a));
    if (!lists->empty() && call.args->is_object())
        call.integer_lists = std::move(lists);
    return call;
}

}  // namespace

Call read_call_message(std::string_view text) noexcept {
    try {
        return read(text);
    } catch (const std::bad_alloc&) {
    }
    Call call;  // what the failed reading held is gone by now
    try {
        CommandFinder finder;
        json::Value::sax_parse(text.begin(), text.end(), &finder, json::Value::input_format_t::json,
                               /*strict=*/false);
        call.command = std::move(finder.command);
        call.refusal = std::string(kOutOfMemory);
    } catch (...) {
        call = Call{};
    }
    return call;
}

}  // namespace vesk::shell
