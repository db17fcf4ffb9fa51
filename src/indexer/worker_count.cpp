/*
 * Sizes the analysis work from the CPUs that the scheduler lets this process use.
 */
#include "indexer/worker_count.hpp"

#include <algorithm>

#include <sched.h>

namespace vesk::indexer {

std::optional<unsigned> available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return std::nullopt;
    const int count = CPU_COUNT(&set);
    if (count <= 0)
        return std::nullopt;
    return static_cast<unsigned>(count);
}

unsigned analysis_worker_count(std::optional<unsigned> processors) {
    if (!processors)
        return 2;
    // Halving one processor gives 0, which the lower bound lifts to 1; 8 give 4, 16 give 6.
    return std::clamp(*processors / 2, 1u, 6u);
}

}  // namespace vesk::indexer
