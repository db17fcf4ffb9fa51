#pragma once

// The two elastic pools that run commands: the command executor (one task per call)
// and the blocking pool (long bodies the command tasks wait for). Both grow on demand
// up to their caps, so a call never queues behind busy workers below the cap.

#include <cstddef>
#include <memory>

#include "base/thread_pool.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::shell {

struct RuntimeSizes {
    std::size_t command_threads = 64;
    std::size_t blocking_threads = 512;
};

class CommandRuntime {
  public:
    explicit CommandRuntime(RuntimeSizes sizes = {});
    // Runs every queued task, then joins: command tasks first (they may still hand
    // bodies to the blocking pool), then the blocking pool.
    ~CommandRuntime();
    CommandRuntime(const CommandRuntime&) = delete;
    CommandRuntime& operator=(const CommandRuntime&) = delete;

    // Valid while this object lives.
    Runtime runtime();

  private:
    std::unique_ptr<base::ElasticPool> blocking_;
    std::unique_ptr<base::ElasticPool> commands_;
};

}  // namespace vesk::shell
