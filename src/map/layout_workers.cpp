/*
 * Decides how many threads a map phase may use and runs the phase in contiguous chunks. run_chunks
 * asks for the worker count, hands chunks 1 and up to the pool, runs chunk 0 on the calling thread
 * and then joins the rest. The tasks hold the caller's body by reference, so no path may return
 * while a submitted chunk is still running.
 */
#include "map/layout_workers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include <sched.h>

namespace vesk::map {
namespace {

// The CPU quota of the process's cgroup (v2 "cpu.max"), rounded up; none when
// unlimited or unreadable.
std::size_t cgroup_cpu_limit() {
    // The v2 entry reads "0::/path"; v1 lines carry other hierarchy numbers and are skipped.
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(cgroup, line)) {
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    }
    if (path.empty())
        return 0;
    std::ifstream max("/sys/fs/cgroup" + path + "/cpu.max");
    std::string quota;
    double period = 0;
    // The quota is read as text because it may be the word "max". "150000 100000" gives 1.5
    // processors, rounded up to 2.
    if (!(max >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    double q = 0;
    std::istringstream(quota) >> q;
    if (q <= 0)
        return 0;
    return static_cast<std::size_t>(std::max(1.0, std::ceil(q / period)));
}

}  // namespace

std::size_t layout_worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t count = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        count = static_cast<std::size_t>(CPU_COUNT(&set));
    if (count == 0)
        return 4;
    if (const std::size_t limit = cgroup_cpu_limit(); limit > 0)
        count = std::min(count, limit);
    return std::min(count, kMaxLayoutWorkers);
}

// Both ends are clamped because the chunk size is rounded up: 3 items for 4 workers give size 1,
// and chunk 3 becomes [3, 3). The worker count must not be 0.
std::pair<std::size_t, std::size_t> chunk_range(std::size_t count, std::size_t workers,
                                                std::size_t c) {
    const std::size_t chunk = (count + workers - 1) / workers;
    const std::size_t begin = std::min(c * chunk, count);
    return {begin, std::min(begin + chunk, count)};
}

LayoutWorkers::LayoutWorkers(std::size_t workers)
    : fixed_(std::min(workers, kMaxLayoutWorkers)),
      pool_(std::make_unique<base::ElasticPool>("vesk-map", kMaxLayoutWorkers,
                                                std::chrono::seconds(30))) {}

LayoutWorkers::~LayoutWorkers() = default;

std::size_t LayoutWorkers::worker_count() const {
    return fixed_ > 0 ? fixed_ : layout_worker_count();
}

base::Result<> LayoutWorkers::run_chunks(
    std::size_t count, const std::function<void(std::size_t, std::size_t)>& body) {
    // Read once: if w changed between chunks, their ranges would overlap or leave gaps.
    const std::size_t w = worker_count();
    if (count < kInlineBelow || w <= 1) {
        try {
            body(0, count);
        } catch (...) {
            return base::fail("layout worker panicked");
        }
        return {};
    }
    std::vector<std::future<void>> running;
    running.reserve(w - 1);
    bool spawn_failed = false;
    for (std::size_t c = 1; c < w; ++c) {
        const auto [begin, end] = chunk_range(count, w, c);
        // The bounds are copied, as they go out of scope before the task need have run.
        auto submitted = pool_->submit_with_result([&body, b = begin, e = end] { body(b, e); });
        if (!submitted) {
            spawn_failed = true;
            break;
        }
        running.push_back(std::move(*submitted));
    }
    bool panicked = false;
    if (!spawn_failed) {
        const auto [begin, end] = chunk_range(count, w, 0);
        // An exception leaving here would unwind the caller's data under chunks that are still
        // running.
        try {
            body(begin, end);
        } catch (...) {
            panicked = true;
        }
    }
    // Every started chunk reads the caller's data: wait for all of them, in order.
    for (auto& f : running) {
        try {
            f.get();
        } catch (...) {
            panicked = true;
        }
    }
    // A failed start outranks a panic, and chunk 0 was not run in that case.
    if (spawn_failed)
        return base::fail("failed to spawn thread");
    if (panicked)
        return base::fail("layout worker panicked");
    return {};
}

LayoutWorkers& shared_layout_workers() {
    static LayoutWorkers workers;
    return workers;
}

}  // namespace vesk::map
