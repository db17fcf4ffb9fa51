#include "shell/dispatcher.hpp"

#include <nlohmann/json.hpp>

#include "base/json/messages.hpp"

namespace vesk::shell {

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

base::Result<const json::Value*> CommandContext::required_value(std::string_view key) const {
    if (call_.args && call_.args->is_object()) {
        auto it = call_.args->find(key);
        if (it != call_.args->end())
            return &*it;
    }
    return base::fail(
        json::invalid_args(call_.command, key, json::missing_required_key(call_.command, key)));
}

const json::Value* CommandContext::optional_value(std::string_view key) const {
    if (!call_.args || !call_.args->is_object())
        return nullptr;
    auto it = call_.args->find(key);
    if (it == call_.args->end() || it->is_null())
        return nullptr;
    return &*it;
}

base::Error CommandContext::arg_error(std::string_view key, std::string_view message) const {
    return base::Error(json::invalid_args(call_.command, key, message));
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
    Reply reply = call.reply;
    auto task = [shared = shared_, entry, call = std::move(call), id] {
        const Reply& answer = call.reply;
        try {
            CommandContext context(call, id, shared->runtime, *shared->states, shared->host);
            auto result = entry->handler(context);
            if (result) {
                answer.resolve(std::move(*result));
            } else {
                answer.reject(std::move(result.error().message));
            }
        } catch (const std::exception& e) {
            answer.reject(task_panicked(id, e.what()));
        } catch (...) {
            answer.reject(task_panicked(id));
        }
    };
    if (!shared_->runtime.commands || !shared_->runtime.commands(std::move(task))) {
        reply.reject(task_cancelled(id));
    }
    return true;
}

void Dispatcher::dispatch(Call call) {
    if (!invoke_handler(call))
        call.reply.reject(command_not_found(call.command));
}

}  // namespace vesk::shell
