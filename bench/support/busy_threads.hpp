#pragma once
// bench/support/busy_threads.hpp: threads that keep every core busy with arithmetic and
// memory traffic, for figures taken on a loaded machine.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace vesk::bench {

struct BusyThreads {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    explicit BusyThreads(int n) {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                std::vector<double> mem(1 << 17, 1.0);
                double x = 1.0;
                std::size_t k = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    x = std::sqrt(x + mem[k]);
                    mem[k] = x;
                    k = (k + 4099) % mem.size();
                }
                benchmark::DoNotOptimize(x);
            });
    }
    ~BusyThreads() {
        stop = true;
        for (auto& t : threads)
            t.join();
    }
};

}  // namespace vesk::bench
