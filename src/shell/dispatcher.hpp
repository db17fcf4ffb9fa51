#pragma once

// The command dispatcher: matches a call's name in the command table and runs the
// command as its own task on the command executor, never waiting for it. Inside the
// task the frame reads injected arguments, runs the handler, catches what it throws
// (running out of memory answers kOutOfMemory, never ends the program) and answers
// exactly once. Long work goes to the blocking pool through
// CommandContext::blocking, which answers a failed body with the task-failure text;
// work that must wait for its turn answers later (CommandContext::answer_later).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/read.hpp"
#include "base/json/value.hpp"
#include "base/result.hpp"
#include "base/thread_pool.hpp"
#include "shell/call.hpp"
#include "shell/command_table.hpp"
#include "shell/frame_texts.hpp"
#include "shell/later_answer.hpp"
#include "shell/state_registry.hpp"

namespace vesk::shell {

class Host;

// The command executor and the blocking pool. Both must be elastic: a task never
// waits behind busy workers while the pool is below its cap.
struct Runtime {
    Spawn commands;
    Spawn blocking;
};

class CommandContext {
  public:
    CommandContext(const Call& call, std::uint64_t task, const Runtime& runtime,
                   const StateRegistry& states, Host* host)
        : call_(call), task_(task), runtime_(runtime), states_(states), host_(host) {}

    std::string_view command() const { return call_.command; }
    const std::string& window_label() const { return call_.window; }
    std::uint64_t task_id() const { return task_; }

    // The application handle, or nullptr when the dispatcher runs without a host (tests).
    Host* host() const { return host_; }

    // The managed state under the parameter name "state", or the missing-state text.
    template <class T>
    base::Result<std::shared_ptr<T>> state(std::string_view param = "state") const {
        return states_.get<T>(param, call_.command);
    }

    // The value under a required key, or "invalid args `key` for command `name`:
    // command name missing required key key" when the key is absent. A null value is
    // returned as it is: decoding it fails with the reader's invalid-type text.
    base::Result<const json::Value*> required_value(std::string_view key) const;
    // The value under an optional key; nullptr when the key is absent or null.
    const json::Value* optional_value(std::string_view key) const;
    // Wraps a reader's message as the argument error of this command.
    base::Error arg_error(std::string_view key, std::string_view message) const;
    // The same for a reader's error, except one whose sentence stands whole (a list
    // past its bound), which is the answer as it is.
    base::Error arg_error(std::string_view key, base::Error error) const;

    // The array of integers under `key` as the call's reading kept it, as numbers
    // (Call::integer_lists), moved out: each is taken once. None when the key holds
    // no such list; the value under the key is then read as any other.
    std::optional<std::vector<std::int64_t>> take_integer_list(std::string_view key) const;

    // A required JSON argument read with one of the json readers (json::read_i64,
    // a record's reader, ...); every failure is the command's argument error.
    template <class F>
    base::Result<json::ReadType<F>> arg(std::string_view key, F&& read) const {
        VESK_TRY_ASSIGN(const json::Value* value, required_value(key));
        auto result = read(*value);
        if (!result)
            return base::fail(arg_error(key, std::move(result).error()));
        return std::move(*result);
    }

    // An optional JSON argument: absent or null gives none.
    template <class F>
    base::Result<std::optional<json::ReadType<F>>> optional_arg(std::string_view key,
                                                                F&& read) const {
        const json::Value* value = optional_value(key);
        if (value == nullptr)
            return std::optional<json::ReadType<F>>();
        auto result = read(*value);
        if (!result)
            return base::fail(arg_error(key, std::move(result).error()));
        return std::optional<json::ReadType<F>>(std::move(*result));
    }

    // Runs body() on the blocking pool and waits for its Result. A body that throws
    // answers "task N panicked with message ..." (or "task N panicked"), one that runs
    // out of memory the out-of-memory sentence; a body the pool never runs answers
    // "task N was cancelled".
    template <class F>
    std::invoke_result_t<F&> blocking(F&& body) const;

    // The call is answered later, through what this gives, and not by the value the
    // handler returns; a failure the handler returns still answers it.
    LaterAnswer answer_later() const {
        later_ = true;
        return LaterAnswer(call_.reply, runtime_.blocking);
    }
    bool answers_later() const { return later_; }

  private:
    // A kept integer list under `key`, or null.
    std::vector<std::int64_t>* integer_list(std::string_view key) const;
    // The list under `key` as a parsed value, for a reader that wants one.
    const json::Value* list_value(std::string_view key) const;

    const Call& call_;
    std::uint64_t task_;
    const Runtime& runtime_;
    const StateRegistry& states_;
    Host* host_;
    mutable std::vector<std::shared_ptr<const json::Value>> list_values_;
    mutable bool later_ = false;
};

class Dispatcher {
  public:
    Dispatcher(CommandTable table, std::shared_ptr<const StateRegistry> states, Runtime runtime,
               Host* host = nullptr);

    // Matches the name; on a match the call moves into a new task and the answer is
    // true. On a miss the call is left alone and the answer is false.
    bool invoke_handler(Call& call);

    // invoke_handler, rejecting a miss with "Command {name} not found".
    void dispatch(Call call);

    const CommandTable& table() const { return shared_->table; }

  private:
    // Tasks keep this alive, so the dispatcher may go before its last task ends.
    struct Shared {
        CommandTable table;
        std::shared_ptr<const StateRegistry> states;
        Runtime runtime;
        Host* host;
    };
    std::shared_ptr<const Shared> shared_;
};

template <class F>
std::invoke_result_t<F&> CommandContext::blocking(F&& body) const {
    using R = std::invoke_result_t<F&>;
    const std::uint64_t id = next_task_id();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // A body that runs out of memory answers the out-of-memory sentence; if not even
    // that fits, the promise breaks and the call answers "task N was cancelled".
    const bool queued =
        runtime_.blocking
        && runtime_.blocking([promise, work = std::forward<F>(body), id]() mutable {
               try {
                   try {
                       promise->set_value(work());
                   } catch (const std::bad_alloc&) {
                       promise->set_value(R(base::fail(std::string(kOutOfMemory))));
                   } catch (const std::exception& e) {
                       promise->set_value(R(base::fail(task_panicked(id, e.what()))));
                   } catch (...) {
                       promise->set_value(R(base::fail(task_panicked(id))));
                   }
               } catch (...) {
                   promise.reset();
               }
           });
    if (!queued)
        return R(base::fail(task_cancelled(id)));
    try {
        return future.get();
    } catch (const std::future_error&) {  // the pool dropped the body unrun
        return R(base::fail(task_cancelled(id)));
    }
}

}  // namespace vesk::shell
