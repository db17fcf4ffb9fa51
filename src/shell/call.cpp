#include "shell/call.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include <malloc.h>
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

// Hands the heap that large calls freed back to the system, one thread at a time; a
// give while one runs makes it run once more.
void trim_heap() {
    static std::atomic<bool> wanted{false};
    static std::mutex running;
    wanted.store(true);
    do {
        if (!running.try_lock())
            return;
        while (wanted.exchange(false))
            ::malloc_trim(0);
        running.unlock();
    } while (wanted.load());
}

// Shares of this size or more given back with their memory trim the heap.
constexpr std::size_t kLargeShare = 4u << 20;

// Large blocks go straight back to the system when freed, and so do the free ends of
// every thread's heap beyond a few MiB. Fixed values also keep glibc from raising both
// after the first large block is freed (to 32 MiB a block and 64 MiB a heap), which
// would keep a burst's memory: a trim cannot shrink the heaps of other threads.
void hand_back_large_blocks() {
    constexpr int kLargeBlock = 4 << 20;
    ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
    ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

// Never given back: calls may still hold values while the program ends.
json::ParsePool& shared_pool() {
    static auto* pool = [] {
        hand_back_large_blocks();
        return new json::ParsePool(kCallValuesPool, kLargeShare, trim_heap);
    }();
    return *pool;
}
json::ParsePool& small_reserve() {
    static auto* pool = [] {
        (void)shared_pool();  // the heap is set up by the first call of either kind
        return new json::ParsePool(kSmallCallsReserve, kLargeShare, trim_heap);
    }();
    return *pool;
}

// What the costliest text of `text_bytes` would hold as values: "[{},{},...]" takes
// about 37 bytes a byte of text.
std::size_t values_for(std::size_t text_bytes) {
    constexpr std::size_t kPerByte = 40;
    constexpr std::size_t kLeast = 16u << 10;
    if (text_bytes > (kCallValuesMost - kLeast) / kPerByte)
        return kCallValuesMost;
    return kLeast + text_bytes * kPerByte;
}

std::optional<CallMemory> reserve_from(json::ParsePool& pool, std::size_t text_bytes) {
    auto text = json::PoolShare::take(pool, text_bytes);
    if (!text)
        return std::nullopt;
    auto values = json::PoolShare::take(pool, values_for(text_bytes));
    if (!values)
        return std::nullopt;
    return CallMemory{std::move(*text), json::ParseBudget(std::move(*values), kCallValuesMost)};
}

// What a call's reading keeps, with the budget its values were charged to: the
// arguments and the lists share it, and the budget gives its bytes back to the pool
// when the last of them goes.
struct ReadValues {
    explicit ReadValues(json::ParseBudget b) : budget(std::move(b)) {}
    json::ParseBudget budget;
    json::Value args;
    json::IntegerLists lists;
};

// The call, or the refusal its budget gave (none when the text is simply no call).
Call read(std::string_view text, json::ParseBudget budget,
          std::optional<std::string_view>& refused) {
    Call call;
    auto values = std::make_shared<ReadValues>(std::move(budget));
    auto parsed =
        json::parse_text_lifting_integer_lists(text, "args", values->lists, &values->budget);
    values->budget.settle();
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

std::optional<CallMemory> reserve_call_memory(std::size_t text_bytes) noexcept {
    try {
        if (text_bytes <= kSmallCallText) {
            if (auto small = reserve_from(small_reserve(), text_bytes))
                return small;
        }
        return reserve_from(shared_pool(), text_bytes);
    } catch (...) {
        return std::nullopt;
    }
}

std::size_t call_memory_left() noexcept {
    return shared_pool().left();
}

Call read_call_message(std::string_view text) noexcept {
    auto memory = reserve_call_memory(text.size());
    if (memory)
        return read_call_message(text, std::move(memory->values));
    // No share at all: the first value finds the pool dry.
    return read_call_message(text, json::ParseBudget(json::PoolShare(), kCallValuesMost));
}

Call read_call_message(std::string_view text, json::ParseBudget values) noexcept {
    std::optional<std::string_view> refused;
    try {
        Call call = read(text, std::move(values), refused);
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
