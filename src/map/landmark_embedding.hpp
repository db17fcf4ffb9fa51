#pragma once

// The landmarks of a map build (8 to 2000 of them) laid out in the plane so that near
// neighbours in feature space end up near each other: a t-distributed neighbour
// embedding with exact gradients, started from the first two principal components,
// 600 steps of gradient descent with early exaggeration, momentum and gains. Fully
// deterministic, whatever the worker count.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "map/layout_workers.hpp"
#include "map/map_layout.hpp"

namespace vesk::map {

// `count` rows of `dims` values each, row-major (landmark i is row i).
struct WeightedRows {
    std::size_t count = 0;
    std::size_t dims = 0;
    std::vector<float> values;
    std::span<const float> row(std::size_t i) const { return {values.data() + i * dims, dims}; }
};

struct EmbeddingParams {
    float perplexity = 0;
    std::size_t neighbours = 0;
    float learning_rate = 0;
};
EmbeddingParams embedding_params(std::size_t landmarks);

inline constexpr std::size_t kEmbeddingIterations = 600;
inline constexpr std::size_t kExaggerationIterations = 200;
// Exaggeration and momentum of iteration t.
float exaggeration_at(std::size_t t);
float momentum_at(std::size_t t);

struct Neighbour {
    std::uint32_t index = 0;
    float affinity = 0;
    friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

// The conditional affinities of landmark i to its nearest neighbours, calibrated to
// the perplexity; neighbours in landmark order.
std::vector<Neighbour> calibrate_affinities(const WeightedRows& rows, std::size_t i,
                                            const EmbeddingParams& params);

// p_ij = (p_j|i + p_i|j) / (2L), each list by ascending neighbour number.
std::vector<std::vector<Neighbour>> symmetrise_affinities(
    const std::vector<std::vector<Neighbour>>& conditional);

// Start positions: two principal components (or a fixed curve without dimensions),
// scaled so the x coordinates have a deviation of 1e-4.
std::vector<Point2> initial_layout(const WeightedRows& rows);

struct RepulsionTerm {
    float rx = 0;
    float ry = 0;
    double z = 0;
};
// Sum over j != i of q_ij^2 (y_i - y_j), and of q_ij in double precision.
RepulsionTerm repulsion_terms(std::span<const Point2> positions, std::size_t i);
// The same for landmarks begin .. end-1, eight side by side (bit-identical results).
void repulsion_range(std::span<const Point2> positions, std::size_t begin, std::size_t end,
                     RepulsionTerm* out);

struct EmbeddingState {
    std::vector<std::vector<Neighbour>> affinities;
    std::vector<Point2> positions;
    std::vector<Point2> velocities;
    std::vector<Point2> gains;
    float learning_rate = 0;
};

base::Result<EmbeddingState> start_embedding(const WeightedRows& rows, LayoutWorkers& workers);
// One descent step t; positions are recentred afterwards.
base::Result<> embedding_iteration(EmbeddingState& state, std::size_t t, LayoutWorkers& workers);

// All of it: L >= 8 rows to L positions centred on the origin.
base::Result<std::vector<Point2>> embed_landmarks(const WeightedRows& rows, LayoutWorkers& workers);

}  // namespace vesk::map
