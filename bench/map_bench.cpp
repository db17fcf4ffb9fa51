// The whole sound-map layout of a synthetic library of 100,000 samples with the
// default workers: cold (landmark embedding) and warm (landmarks taken over), and the
// embedding of 2000 landmarks alone.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "map/layout_workers.hpp"
#include "map/sound_map_layout.hpp"
#include "sounds/similarity_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Makes n rows in 12 clusters, row i falling in cluster i % 12. The generator starts from a
// constant and wraps modulo 2^64, so every run lays out the same points and timings can be
// compared.
std::vector<vesk::sounds::FeatureRow> library(std::size_t n) {
    std::vector<vesk::sounds::FeatureRow> rows(n);
    std::uint64_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = rows[i];
        r.id = static_cast<std::int64_t>(i + 1);
        r.source_id = 1;
        const float centre = static_cast<float>(i % 12);
        for (std::size_t d = 0; d < 61; ++d) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            // The top 24 bits become a fraction in [0, 1), which a float holds exactly, then noise
            // in [0, 3). Cluster 2 at d = 8 gives 2 * 3 = 6 plus noise; where d % 5 is 0 the
            // clusters overlap fully.
            r.features[d] = centre * static_cast<float>(d % 5)
                            + static_cast<float>((s >> 40) & 0xFFFFFF) / 16777216.0f * 3.0f;
        }
        // Replaces the noisy values the loop wrote to the last two features, so it has to come
        // after it. Clusters 0 to 11 give 200 to 750 here and 0 to -33 below.
        r.features[59] = 200.0f + 50.0f * centre;
        r.features[60] = -3.0f * centre;
        static const char* const kCategories[] = {"Kick", "Snare", "Hat", "Bass", "Pad", "FX"};
        // As 6 divides 12, each category covers two whole clusters: rows 1 and 7 are both Snare.
        r.category = kCategories[i % 6];
    }
    return rows;
}

}  // namespace

int main() {
    const std::size_t n = 100000;
    const auto index = vesk::sounds::build_similarity_index(library(n), 1);
    auto& workers = vesk::map::shared_layout_workers();
    std::printf("map layout of %zu points, %zu workers\n", n, workers.worker_count());
    for (const auto aspect : {vesk::records::Aspect::kOverall, vesk::records::Aspect::kPitch}) {
        const auto t0 = Clock::now();
        auto cold = vesk::map::layout_sound_map(index, std::nullopt, aspect, nullptr, 1, workers);
        const double cold_s = seconds_since(t0);
        if (!cold) {
            std::fprintf(stderr, "%s\n", cold.error().message.c_str());
            return 1;
        }
        // The move happens after the cold time is taken and before t1, so neither figure includes
        // it. The warm run starts from this layout of the same aspect.
        auto previous = std::make_shared<const vesk::map::MapLayout>(std::move(*cold));
        const auto t1 = Clock::now();
        auto warm = vesk::map::layout_sound_map(index, std::nullopt, aspect, previous, 2, workers);
        const double warm_s = seconds_since(t1);
        std::printf("  %s: cold %.2f s, warm start %.2f s, %zu labels\n",
                    std::string(vesk::records::aspect_name(aspect)).c_str(), cold_s, warm_s,
                    warm ? warm->labels.size() : 0);
    }
    return 0;
}
