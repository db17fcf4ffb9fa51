#pragma once

// The per-item phases of a sound-map build, over items 0 .. count-1, with results in
// item order. Small phases run on the calling thread; larger ones are cut into w
// equal contiguous chunks (w = the worker count, at most 16) that run side by side on
// a persistent pool and are joined in chunk order. Every item is computed by itself
// in the same arithmetic, so the results never depend on w.

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/thread_pool.hpp"

namespace vesk::map {

inline constexpr std::size_t kMaxLayoutWorkers = 16;
inline constexpr std::size_t kInlineBelow = 256;

// The processors this process may use (affinity mask and cgroup CPU quota), at most
// 16; 4 when that cannot be read.
std::size_t layout_worker_count();

// Chunk c of `count` items cut into w chunks: [c * chunk, min((c + 1) * chunk, count)),
// chunk = ceil(count / w); possibly empty.
std::pair<std::size_t, std::size_t> chunk_range(std::size_t count, std::size_t workers,
                                                std::size_t c);

class LayoutWorkers {
  public:
    // `workers` 0: layout_worker_count(), read anew for every phase; else that many
    // (capped at 16).
    explicit LayoutWorkers(std::size_t workers = 0);
    ~LayoutWorkers();
    LayoutWorkers(const LayoutWorkers&) = delete;
    LayoutWorkers& operator=(const LayoutWorkers&) = delete;

    std::size_t worker_count() const;

    // Runs body(begin, end) for every chunk of [0, count): the whole range inline when
    // count < 256 or there is one worker, else one chunk per worker (chunk 0 on the
    // calling thread). Returns only after every chunk has finished. A chunk that throws
    // fails the phase with "layout worker panicked"; a worker that cannot be started
    // with "failed to spawn thread".
    base::Result<> run_chunks(std::size_t count,
                              const std::function<void(std::size_t, std::size_t)>& body);

    // The results of per_item(i) for i = 0 .. count-1, in item order.
    template <class T, class F>
    base::Result<std::vector<T>> run_layout_phase(std::size_t count, F&& per_item) {
        std::vector<T> out(count);
        VESK_TRY(run_chunks(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                out[i] = per_item(i);
        }));
        return out;
    }

  private:
    std::size_t fixed_;
    std::unique_ptr<base::ElasticPool> pool_;
};

// The process-wide workers of map builds (worker count read per phase).
LayoutWorkers& shared_layout_workers();

}  // namespace vesk::map
