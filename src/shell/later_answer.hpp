#pragma once

// The answer of a call given after its command task has ended. A command whose work
// must wait for something (a render waiting its turn) hands its answer on instead of
// holding a command thread while it waits: whoever does the work answers, and the
// task-failure texts stay as they are for work run the ordinary way.

#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "base/thread_pool.hpp"
#include "shell/frame_texts.hpp"
#include "shell/reply.hpp"

namespace vesk::shell {

// Hands a task to a pool; false when the pool refuses it (it is shutting down).
using Spawn = std::function<bool(base::Task)>;

// Task numbers as failures name them, shared by command tasks and blocking bodies.
std::uint64_t next_task_id();

// Answers with the out-of-memory sentence; never throws.
void reject_out_of_memory(const Reply& reply) noexcept;

class LaterAnswer {
  public:
    LaterAnswer(Reply reply, Spawn blocking)
        : reply_(std::move(reply)), blocking_(std::move(blocking)) {}

    // The JSON text of a success, or the sentence of a failure. Only the first answer
    // counts; a call whose every LaterAnswer goes unanswered is rejected.
    void answer(base::Result<std::string> outcome) const noexcept;

    // Runs work() on the blocking pool; the work answers. Work that throws answers
    // "task N panicked with message ..." (or "task N panicked"), one that runs out of
    // memory the out-of-memory sentence; work the pool refuses "task N was cancelled".
    template <class F>
    void on_blocking(F&& work) const;

  private:
    Reply reply_;
    Spawn blocking_;
};

template <class F>
void LaterAnswer::on_blocking(F&& work) const {
    const std::uint64_t id = next_task_id();
    bool queued = false;
    try {
        queued =
            blocking_ && blocking_([reply = reply_, work = std::forward<F>(work), id]() mutable {
                try {
                    try {
                        work();
                    } catch (const std::bad_alloc&) {
                        reject_out_of_memory(reply);
                    } catch (const std::exception& e) {
                        reply.reject(task_panicked(id, e.what()));
                    } catch (...) {
                        reply.reject(task_panicked(id));
                    }
                } catch (...) {
                    reject_out_of_memory(reply);
                }
            });
    } catch (const std::bad_alloc&) {
        reject_out_of_memory(reply_);
        return;
    }
    if (!queued) {
        try {
            reply_.reject(task_cancelled(id));
        } catch (...) {
            reject_out_of_memory(reply_);
        }
    }
}

}  // namespace vesk::shell
