/*
 * Owns the two pools and hands them out as a pair of submit functions that report whether the pool
 * took the task.
 */
#include "shell/runtime.hpp"

#include <chrono>

namespace vesk::shell {

CommandRuntime::CommandRuntime(RuntimeSizes sizes)
    : blocking_(std::make_unique<base::ElasticPool>("vesk-blocking", sizes.blocking_threads,
                                                    std::chrono::seconds(10))),
      commands_(std::make_unique<base::ElasticPool>("vesk-cmd", sizes.command_threads,
                                                    std::chrono::seconds(30))) {}

CommandRuntime::~CommandRuntime() {
    // The same order the members would be destroyed in by themselves, since commands_ is declared
    // after blocking_.
    commands_.reset();
    blocking_.reset();
}

Runtime CommandRuntime::runtime() {
    // The lambdas hold raw pointers, so a copied Runtime keeps neither pool alive.
    base::ElasticPool* commands = commands_.get();
    base::ElasticPool* blocking = blocking_.get();
    return Runtime{
        [commands](base::Task task) { return commands->submit(std::move(task)).has_value(); },
        [blocking](base::Task task) { return blocking->submit(std::move(task)).has_value(); },
    };
}

}  // namespace vesk::shell
