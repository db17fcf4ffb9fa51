// Similarity index build and one aspect ranking on synthetic libraries of 100,000 and
// 1,000,000 feature vectors, with the resident memory after each build.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sounds/ranking.hpp"
#include "sounds/similarity_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Returns the number after a field of /proc/self/status, or -1 when no line starts with it. The
// field is passed with its colon, so the text after it is blanks, digits and a unit; stol skips
// the blanks and stops at the unit.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// The fixed seed gives each run the same vectors, and a smaller library is a prefix of a larger
// one.
std::vector<vesk::sounds::FeatureRow> library(std::size_t n) {
    std::vector<vesk::sounds::FeatureRow> rows(n);
    std::uint64_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = rows[i];
        r.id = static_cast<std::int64_t>(i + 1);
        r.kind = static_cast<std::uint8_t>(i % 3 == 0);
        r.source_id = static_cast<std::int64_t>(1 + i % 4);
        for (std::size_t d = 0; d < 61; ++d) {
            // The generator wraps modulo 2^64. Its low bits repeat soonest, so the top 24 are
            // taken: they fit a float exactly, and dividing by 2^24 and scaling gives values from
            // 0 up to but not including 10.
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            r.features[d] = static_cast<float>((s >> 40) & 0xFFFFFF) / 16777216.0f * 10.0f;
        }
    }
    return rows;
}

void run(std::size_t n) {
    auto rows = library(n);
    // Taken after the rows are made, so generation stays out of the build time.
    const auto t0 = Clock::now();
    const auto index = vesk::sounds::build_similarity_index(std::move(rows), 0);
    const double build = seconds_since(t0);
    std::printf("%zu vectors: index build %.3f s, resident %ld MiB (peak %ld MiB)\n", n, build,
                status_kib("VmRSS:") / 1024, status_kib("VmHWM:") / 1024);
    for (const auto aspect : {vesk::records::Aspect::kOverall, vesk::records::Aspect::kEnvelope}) {
        double best = 1e30;
        double vector_best = 1e30;
        std::size_t kept = 0;
        // The fastest of seven rounds is kept, which drops rounds slowed by other work on the
        // machine. Both results are freed at the end of a round, outside either timing.
        for (int run_no = 0; run_no < 7; ++run_no) {
            const auto t1 = Clock::now();
            const auto ranked = vesk::sounds::rank_similar(index, 17, aspect, 40, std::nullopt);
            best = std::min(best, seconds_since(t1));
            kept = ranked.size();
            const auto t2 = Clock::now();
            const auto outside = vesk::sounds::rank_similar_vector(
                index, vesk::sounds::matrix_row(index, 5), aspect, 40, std::nullopt);
            vector_best = std::min(vector_best, seconds_since(t2));
        }
        std::printf("  ranking (%s, limit 40, %zu kept): %.2f ms same group, %.2f ms all rows\n",
                    std::string(vesk::records::aspect_name(aspect)).c_str(), kept, best * 1e3,
                    vector_best * 1e3);
    }
}

}  // namespace

// The peak covers the whole process and never falls, so the smaller library goes first; after the
// larger one its own peak would be hidden.
int main() {
    run(100000);
    run(1000000);
    return 0;
}
