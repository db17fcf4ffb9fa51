/*
 * Turns a call into a queued task that answers through the call's Reply, and lets the handler read
 * arguments from two places: the parsed object and the integer lists kept beside it. dispatch
 * passes the call to invoke_handler, which looks up the name, moves the call into the task and
 * queues it. The task builds a CommandContext, runs the handler and resolves or rejects. Where an
 * error text can't be allocated, reject_out_of_memory takes over.
 */
#include "shell/dispatcher.hpp"

#include <new>

#include <nlohmann/json.hpp>

#include "base/json/messages.hpp"

namespace vesk::shell {

// Nothing may leave a noexcept function, so running out of memory becomes a rejection and other
// exceptions are swallowed.
void LaterAnswer::answer(base::Result<std::string> outcome) const noexcept {
    try {
        if (outcome)
            reply_.resolve(std::move(*outcome));
        else
            reply_.reject(std::move(outcome.error().message));
    } catch (const std::bad_alloc&) {
        reject_out_of_memory(reply_);
    } catch (...) {
    }
}

void reject_out_of_memory(const Reply& reply) noexcept {
    try {
        reply.reject(std::string(kOutOfMemory));
    } catch (...) {
        // Not even the sentence fits: the reply's last copy answers when it goes.
    }
}

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, so the first number is 1. Commands and blocking bodies draw
    // from this one counter; relaxed order is enough because the numbers only have to differ.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::vector<std::int64_t>* CommandContext::integer_list(std::string_view key) const {
    if (!call_.integer_lists)
        return nullptr;
    for (auto& [name, values] : *call_.integer_lists) {
        if (name == key)
            return &values;
    }
    return nullptr;
}

const json::Value* CommandContext::list_value(std::string_view key) const {
    const std::vector<std::int64_t>* values = integer_list(key);
    if (values == nullptr)
        return nullptr;
    // The caller gets a bare pointer, so list_values_ keeps the array alive as long as the
    // context. The kept list isn't used up: a second read builds another array.
    auto made = std::make_shared<json::Value>(json::Value::array());
    for (const std::int64_t v : *values)
        made->push_back(v);
    list_values_.push_back(made);
    return made.get();
}

std::optional<std::vector<std::int64_t>> CommandContext::take_integer_list(
    std::string_view key) const {
    std::vector<std::int64_t>* values = integer_list(key);
    if (values == nullptr)
        return std::nullopt;
    std::optional<std::vector<std::int64_t>> taken(std::move(*values));
    // The emptied entry goes too; left in place, a later read of the key would find an empty list
    // instead of a missing key.
    std::erase_if(*call_.integer_lists, [&](const auto& list) { return list.first == key; });
    return taken;
}

base::Result<const json::Value*> CommandContext::required_value(std::string_view key) const {
    // A parsed value wins over a kept list. Arguments that aren't an object, such as [1], have no
    // keys to search.
    if (call_.args && call_.args->is_object()) {
        auto it = call_.args->find(key);
        if (it != call_.args->end())
            return &*it;
    }
    if (const json::Value* list = list_value(key))
        return list;
    return base::fail(
        json::invalid_args(call_.command, key, json::missing_required_key(call_.command, key)));
}

const json::Value* CommandContext::optional_value(std::string_view key) const {
    if (!call_.args || !call_.args->is_object())
        return nullptr;
    auto it = call_.args->find(key);
    if (it == call_.args->end())
        return list_value(key);
    if (it->is_null())
        return nullptr;
    return &*it;
}

base::Error CommandContext::arg_error(std::string_view key, std::string_view message) const {
    return base::Error(json::invalid_args(call_.command, key, message));
}

base::Error CommandContext::arg_error(std::string_view key, base::Error error) const {
    if (json::is_bound_refusal(error))
        return error;
    return arg_error(key, error.message);
}

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<const StateRegistry> states,
                       Runtime runtime, Host* host)
    : shared_(std::make_shared<const Shared>(
        Shared{std::move(table), std::move(states), std::move(runtime), host})) {}

bool Dispatcher::invoke_handler(Call& call) {
    const CommandEntry* entry = shared_->table.find(call.command);
    if (!entry)
        return false;
    const std::uint64_t id = next_task_id();
    // This copy survives the move of `call` into the task. It also outlives a task the executor
    // refuses, so the cancelled text is sent before the last copy goes.
    Reply reply = call.reply;
    if (call.refusal) {
        reply.reject(std::move(*call.refusal));
        return true;
    }
    try {
        // Holding `shared` keeps the command table alive, and with it the `entry` pointer into it.
        auto task = [shared = shared_, entry, call = std::move(call), id] {
            const Reply& answer = call.reply;
            try {
                CommandContext context(call, id, shared->runtime, *shared->states, shared->host);
                auto result = entry->handler(context);
                if (result) {
                    // After answer_later the returned value is dropped, since resolving here would
                    // use up the call's one answer.
                    if (!context.answers_later())
                        answer.resolve(std::move(*result));
                } else {
                    answer.reject(std::move(result.error().message));
                }
            } catch (const std::bad_alloc&) {
                reject_out_of_memory(answer);
            } catch (const std::exception& e) {
                // Building the failure text allocates as well, so it needs a guard of its own.
                try {
                    answer.reject(task_panicked(id, e.what()));
                } catch (const std::bad_alloc&) {
                    reject_out_of_memory(answer);
                }
            } catch (...) {
                try {
                    answer.reject(task_panicked(id));
                } catch (const std::bad_alloc&) {
                    reject_out_of_memory(answer);
                }
            }
        };
        if (!shared_->runtime.commands || !shared_->runtime.commands(std::move(task)))
            reply.reject(task_cancelled(id));
    } catch (const std::bad_alloc&) {
        reject_out_of_memory(reply);
    }
    return true;
}

void Dispatcher::dispatch(Call call) {
    if (invoke_handler(call))
        return;
    try {
        call.reply.reject(command_not_found(call.command));
    } catch (const std::bad_alloc&) {
        reject_out_of_memory(call.reply);
    }
}

}  // namespace vesk::shell
