/*
 * Computes a t-SNE layout of the landmark rows. Distances between rows become per-landmark
 * affinities, which are made symmetric and stay fixed from then on; the principal components
 * supply tiny start positions. The descent then repeats one step that pulls along the affinities,
 * pushes between all pairs and moves the points with momentum. EmbeddingState carries positions,
 * velocities and gains from step to step, so the steps must run in order of t. Worker phases fill
 * slots per landmark, and sums across landmarks are taken afterwards in landmark order, so the
 * split into chunks does not affect them.
 */
#include "map/landmark_embedding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/cpu_clones.hpp"
#include "map/splitmix.hpp"
#include "sounds/float_order.hpp"

namespace vesk::map {
namespace {

using sounds::total_order_key;

// Eight landmarks side by side: every lane does exactly the arithmetic of the scalar
// form, in the same order, so results are bit-identical to it.
typedef float F8 __attribute__((vector_size(32)));
// Only four doubles fit in 32 bytes, so the z sums of eight lanes need two of these.
typedef double D4 __attribute__((vector_size(32)));
// Comparing I8 values gives a mask per lane, which the vector form of ?: uses to choose between
// two F8 values.
typedef int I8 __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

float squared_distance(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    float s = 0.0f;
    for (std::size_t k = 0; k < n; ++k) {
        const float diff = a[k] - b[k];
        s += diff * diff;
    }
    return s;
}

// The result is 1 at distance 0 and 0.5 at distance 1. dx and dy point from b to a, so adding a
// positive multiple of them to a moves it away from b.
float kernel(Point2 a, Point2 b, float& dx, float& dy) {
    dx = a.x - b.x;
    dy = a.y - b.y;
    return 1.0f / (1.0f + (dx * dx + dy * dy));
}

// Repulsion of lanes [b, b + lanes) against every landmark (xs, ys: all L positions).
VESK_CPU_CLONES void repulsion_block(const float* xs, const float* ys, std::size_t count,
                                     std::size_t b, std::size_t lanes, RepulsionTerm* out) {
    F8 xi = {};
    F8 yi = {};
    I8 self = {};
    // Lanes past the end get dummy zeros instead of reading beyond xs and ys. Their self number is
    // -1, which no j matches; their sums are computed but not copied out.
    for (std::size_t l = 0; l < kLanes; ++l) {
        const bool live = l < lanes;
        xi[l] = live ? xs[b + l] : 0.0f;
        yi[l] = live ? ys[b + l] : 0.0f;
        self[l] = live ? static_cast<int>(b + l) : -1;
    }
    const F8 one = F8{} + 1.0f;
    const F8 zero = F8{};
    F8 rx = {};
    F8 ry = {};
    D4 z_low = {};
    D4 z_high = {};
    for (std::size_t j = 0; j < count; ++j) {
        const F8 dx = xi - xs[j];
        const F8 dy = yi - ys[j];
        const F8 q = one / (one + (dx * dx + dy * dy));
        const F8 q2 = q * q;
        // A landmark compared with itself has q = 1, so without this mask its z would be too large
        // by 1.
        const I8 skip = self == static_cast<int>(j);
        rx = skip ? rx : rx + q2 * dx;
        ry = skip ? ry : ry + q2 * dy;
        // z only grows from +0, so adding +0 for the skipped lane changes nothing.
        const F8 qz = skip ? zero : q;
        z_low += __builtin_convertvector(__builtin_shufflevector(qz, qz, 0, 1, 2, 3), D4);
        z_high += __builtin_convertvector(__builtin_shufflevector(qz, qz, 4, 5, 6, 7), D4);
    }
    for (std::size_t l = 0; l < lanes; ++l) {
        out[l].rx = rx[l];
        out[l].ry = ry[l];
        out[l].z = l < 4 ? z_low[l] : z_high[l - 4];
    }
}

}  // namespace

// With 8 landmarks the perplexity is 7 / 3, the neighbours are all 7 others and the rate is 50.
// With 2000 they are 30, 90 and about 166.7; the perplexity reaches its cap at 91 landmarks and
// the rate leaves its floor above 600.
EmbeddingParams embedding_params(std::size_t landmarks) {
    EmbeddingParams p;
    const float l = static_cast<float>(landmarks);
    p.perplexity = std::min((l - 1.0f) / 3.0f, 30.0f);
    const auto ceiling = static_cast<std::size_t>(std::ceil(3.0f * p.perplexity));
    p.neighbours = std::min(ceiling, landmarks > 0 ? landmarks - 1 : 0);
    p.learning_rate = std::max(l / 12.0f, 50.0f);
    return p;
}

// Exaggeration and momentum switch together: iterations 0 to 199 use 12 and 0.5, later ones 1 and
// 0.8.
float exaggeration_at(std::size_t t) {
    return t < kExaggerationIterations ? 12.0f : 1.0f;
}
float momentum_at(std::size_t t) {
    return t < kExaggerationIterations ? 0.5f : 0.8f;
}

// Works in three stages: collect the distances to the other landmarks, keep the nearest ones, then
// search for the beta at which the entropy of the weights matches the perplexity. It reads only
// its arguments, so landmarks can be calibrated in any order or at the same time.
std::vector<Neighbour> calibrate_affinities(const WeightedRows& rows, std::size_t i,
                                            const EmbeddingParams& params) {
    const std::size_t count = rows.count;
    std::vector<std::uint32_t> index;
    std::vector<float> distance;
    index.reserve(count);
    distance.reserve(count);
    const auto own = rows.row(i);
    for (std::size_t j = 0; j < count; ++j) {
        if (j == i)
            continue;
        index.push_back(static_cast<std::uint32_t>(j));
        distance.push_back(squared_distance(own, rows.row(j)));
    }
    // The k smallest, in landmark order; equal distances at the cut go to the lower
    // landmark numbers.
    const std::size_t k = std::min(params.neighbours, index.size());
    if (k < index.size()) {
        std::vector<std::uint32_t> keys(distance.size());
        for (std::size_t a = 0; a < keys.size(); ++a)
            keys[a] = total_order_key(distance[a]);
        // nth_element reorders its input, so it works on a copy; keys must stay aligned with index
        // and distance for the pass below.
        std::vector<std::uint32_t> scratch = keys;
        if (k > 0) {
            std::nth_element(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(k - 1),
                             scratch.end());
        }
        // cut is the k-th smallest key and ties the number of entries equal to it that still fit.
        // Keys 5 2 5 1 5 with k = 3 give cut 5, two keys below it and ties 1, so the entries 5 2 1
        // at places 0, 1 and 3 are kept.
        const std::uint32_t cut = k > 0 ? scratch[k - 1] : 0;
        std::size_t ties =
            k
            - static_cast<std::size_t>(std::count_if(keys.begin(), keys.end(),
                                                     [cut](std::uint32_t x) { return x < cut; }));
        std::size_t kept = 0;
        for (std::size_t a = 0; a < keys.size() && k > 0; ++a) {
            if (keys[a] < cut || (keys[a] == cut && ties > 0)) {
                if (keys[a] == cut)
                    --ties;
                // Compacting in place works because kept never runs ahead of a, so no unread entry
                // is overwritten.
                index[kept] = index[a];
                distance[kept] = distance[a];
                ++kept;
            }
        }
        index.resize(k);
        distance.resize(k);
    }

    // Subtracting the smallest distance gives the nearest neighbour weight exp(0) = 1. Without it,
    // large distances could make all weights underflow to 0, and sum would then fail as a divisor
    // and in the logarithm. The shift cancels out in the normalised weights.
    float dmin = std::numeric_limits<float>::max();
    bool any = false;
    for (const float d : distance) {
        if (!std::isnan(d) && (!any || d < dmin)) {
            dmin = d;
            any = true;
        }
    }

    const float target = std::log(params.perplexity);
    float beta = 1.0f;
    float lower = 0.0f;
    float upper = std::numeric_limits<float>::infinity();
    std::vector<float> w(distance.size());
    float sum = 0.0f;
    // The limit ends searches that cannot reach the target. If all distances are equal, for
    // example, the weights stay 1 whatever beta is and the entropy never changes.
    for (int evaluation = 0; evaluation < 64; ++evaluation) {
        sum = 0.0f;
        float weighted = 0.0f;
        for (std::size_t a = 0; a < distance.size(); ++a) {
            w[a] = std::exp(-(distance[a] - dmin) * beta);
            sum += w[a];
        }
        for (std::size_t a = 0; a < distance.size(); ++a)
            weighted += (distance[a] - dmin) * w[a];
        const float h = beta * weighted / sum + std::log(sum);
        if (std::abs(h - target) < 0.0001f)
            break;
        // Entropy falls as beta grows, so a value above the target means the weights are too wide.
        // beta doubles until an upper bound is known, then the interval is halved: too wide at 1
        // and 2 leads to 4, and too narrow at 4 leads to (4 + 2) / 2 = 3.
        if (h > target) {
            lower = beta;
            beta = std::isinf(upper) ? beta * 2.0f : (beta + upper) / 2.0f;
        } else {
            upper = beta;
            beta = (beta + lower) / 2.0f;
        }
    }
    // w and sum both come from the last evaluated beta, even if the loop has since chosen another,
    // so the affinities add up to 1 apart from rounding.
    std::vector<Neighbour> out(distance.size());
    for (std::size_t a = 0; a < distance.size(); ++a)
        out[a] = {index[a], w[a] / sum};
    return out;
}

// Enters each conditional affinity in the lists of both landmarks, so a pair is present on both
// sides even if only one chose the other. Sorting by index brings the two directions of a mutual
// pair together for merging.
std::vector<std::vector<Neighbour>> symmetrise_affinities(
    const std::vector<std::vector<Neighbour>>& conditional) {
    const std::size_t count = conditional.size();
    std::vector<std::vector<Neighbour>> lists(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& [j, p] : conditional[i]) {
            lists[i].push_back({j, p});
            lists[j].push_back({static_cast<std::uint32_t>(i), p});
        }
    }
    // Each conditional list sums to about 1, so this factor brings the total over all lists to
    // about 1. With 10 landmarks, a pair with 0.3 and 0.1 gets 0.4 / 20 = 0.02, and a one-sided
    // 0.3 gets 0.015.
    const float factor = 1.0f / static_cast<float>(2 * count);
    for (auto& list : lists) {
        std::stable_sort(list.begin(), list.end(),
                         [](const Neighbour& a, const Neighbour& b) { return a.index < b.index; });
        std::vector<Neighbour> merged;
        merged.reserve(list.size());
        for (const auto& n : list) {
            if (!merged.empty() && merged.back().index == n.index)
                merged.back().affinity += n.affinity;
            else
                merged.push_back(n);
        }
        for (auto& n : merged)
            n.affinity *= factor;
        list = std::move(merged);
    }
    return lists;
}

std::vector<Point2> initial_layout(const WeightedRows& rows) {
    const std::size_t count = rows.count;
    const std::size_t d = rows.dims;
    std::vector<Point2> start(count);
    // Without dimensions there is no variance to follow, so the landmark number alone spreads the
    // points along a curve.
    if (d == 0) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto f = static_cast<float>(i);
            start[i] = {std::sin(f), std::cos(1.7f * f)};
        }
    } else {
        std::vector<double> mean(d, 0.0);
        for (std::size_t i = 0; i < count; ++i) {
            const auto r = rows.row(i);
            for (std::size_t k = 0; k < d; ++k)
                mean[k] += static_cast<double>(r[k]) / static_cast<double>(count);
        }
        // The sums are not divided by the row count: the iteration below normalises its vector, so
        // the scale of the matrix does not change the directions. Only the upper triangle is
        // summed, then mirrored.
        std::vector<double> cov(d * d, 0.0);
        std::vector<double> centred(d);
        for (std::size_t i = 0; i < count; ++i) {
            const auto r = rows.row(i);
            for (std::size_t k = 0; k < d; ++k)
                centred[k] = static_cast<double>(r[k]) - mean[k];
            for (std::size_t k = 0; k < d; ++k) {
                for (std::size_t l = k; l < d; ++l)
                    cov[k * d + l] += centred[l] * centred[k];
            }
        }
        for (std::size_t k = 0; k < d; ++k) {
            for (std::size_t l = k + 1; l < d; ++l)
                cov[l * d + k] = cov[k * d + l];
        }
        std::vector<std::vector<double>> components;
        // Power iteration finds one direction per pass. The offsets give the passes different
        // fixed start vectors, 1.0 1.2 1.4 1.1 1.3 and 1.3 1.0 1.2 1.4 1.1 repeating, so no random
        // state is involved.
        for (const std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
            std::vector<double> v(d);
            for (std::size_t k = 0; k < d; ++k)
                v[k] = 1.0 + 0.1 * static_cast<double>((7 * k + offset) % 5);
            std::vector<double> w(d);
            for (int step = 0; step < 200; ++step) {
                for (std::size_t k = 0; k < d; ++k) {
                    double s = 0.0;
                    for (std::size_t l = 0; l < d; ++l)
                        s += cov[k * d + l] * v[l];
                    w[k] = s;
                }
                // Removing the part along earlier components in every step keeps the second pass
                // from converging to the first direction again, including through rounding errors
                // that would otherwise grow.
                for (const auto& u : components) {
                    double dot = 0.0;
                    for (std::size_t k = 0; k < d; ++k)
                        dot += w[k] * u[k];
                    for (std::size_t k = 0; k < d; ++k)
                        w[k] -= dot * u[k];
                }
                double norm = 0.0;
                for (std::size_t k = 0; k < d; ++k)
                    norm += w[k] * w[k];
                norm = std::sqrt(norm);
                // No variance is left in this direction, and dividing by the norm would blow up
                // noise or divide by zero. v keeps its last value; with a single dimension the
                // second pass stops at once and keeps its start value 1.3.
                if (norm < 1e-12)
                    break;
                for (std::size_t k = 0; k < d; ++k)
                    v[k] = w[k] / norm;
            }
            components.push_back(std::move(v));
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto r = rows.row(i);
            double x = 0.0;
            double y = 0.0;
            for (std::size_t k = 0; k < d; ++k) {
                const double c = static_cast<double>(r[k]) - mean[k];
                x += c * components[0][k];
                y += c * components[1][k];
            }
            // Landmarks with equal rows would start on the same point, where dx and dy are 0 and
            // neither pushes the other away. This offset of at most 0.0005, fixed by the landmark
            // number, separates them.
            const std::uint64_t h = splitmix64(i);
            const auto m =
                static_cast<float>((static_cast<double>(h % 65536) / 65536.0 - 0.5) * 0.001);
            start[i] = {static_cast<float>(x) + m, static_cast<float>(y) - m};
        }
    }
    double mu = 0.0;
    for (const auto& p : start)
        mu += p.x;
    mu /= static_cast<double>(count);
    double var = 0.0;
    for (const auto& p : start)
        var += (p.x - mu) * (p.x - mu);
    // The deviation is that of x alone, but both axes get the same factor, so the shape is
    // preserved. The floor of 1e-12 avoids dividing by zero when all x are equal.
    const double sigma = std::sqrt(var / static_cast<double>(count));
    const auto factor = static_cast<float>(0.0001 / std::max(sigma, 1e-12));
    for (auto& p : start) {
        p.x *= factor;
        p.y *= factor;
    }
    return start;
}

// The scalar form of repulsion_block: it visits j in the same ascending order, which matters
// because float sums depend on their order.
RepulsionTerm repulsion_terms(std::span<const Point2> positions, std::size_t i) {
    RepulsionTerm t;
    for (std::size_t j = 0; j < positions.size(); ++j) {
        if (j == i)
            continue;
        float dx = 0;
        float dy = 0;
        const float q = kernel(positions[i], positions[j], dx, dy);
        const float q2 = q * q;
        t.rx += q2 * dx;
        t.ry += q2 * dy;
        t.z += static_cast<double>(q);
    }
    return t;
}

// out[0] belongs to landmark begin, so out needs end - begin entries. Landmarks 0 to 19 run as
// blocks of 8, 8 and 4 lanes, each against all positions and not only those in the range.
void repulsion_range(std::span<const Point2> positions, std::size_t begin, std::size_t end,
                     RepulsionTerm* out) {
    std::vector<float> xs(positions.size());
    std::vector<float> ys(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        xs[i] = positions[i].x;
        ys[i] = positions[i].y;
    }
    for (std::size_t b = begin; b < end; b += kLanes)
        repulsion_block(xs.data(), ys.data(), positions.size(), b, std::min(kLanes, end - b),
                        out + (b - begin));
}

// Only the calibration is spread over the workers; symmetrising needs the lists of all landmarks
// and follows it. Velocities start at 0 and gains at 1, so the first step is scaled by the
// learning rate and a single gain adjustment.
base::Result<EmbeddingState> start_embedding(const WeightedRows& rows, LayoutWorkers& workers) {
    const std::size_t count = rows.count;
    const EmbeddingParams params = embedding_params(count);
    VESK_TRY_ASSIGN(auto conditional,
                    workers.run_layout_phase<std::vector<Neighbour>>(count, [&](std::size_t i) {
                        return calibrate_affinities(rows, i, params);
                    }));
    EmbeddingState state;
    state.affinities = symmetrise_affinities(conditional);
    state.positions = initial_layout(rows);
    state.velocities.assign(count, Point2{0.0f, 0.0f});
    state.gains.assign(count, Point2{1.0f, 1.0f});
    state.learning_rate = params.learning_rate;
    return state;
}

base::Result<> embedding_iteration(EmbeddingState& state, std::size_t t, LayoutWorkers& workers) {
    const std::size_t count = state.positions.size();
    const float alpha = exaggeration_at(t);
    const float mu = momentum_at(t);
    const float eta = state.learning_rate;

    std::vector<float> xs(count);
    std::vector<float> ys(count);
    for (std::size_t i = 0; i < count; ++i) {
        xs[i] = state.positions[i].x;
        ys[i] = state.positions[i].y;
    }
    // Repulsion, and (on the same start-of-iteration positions) the attraction, per
    // landmark; each landmark's terms depend on nothing computed in this phase.
    std::vector<RepulsionTerm> repulsion(count);
    std::vector<Point2> attraction(count);
    // The chunks only read state and write the entries of their own landmarks in the local arrays.
    // Blocks start at begin, whatever its alignment, because a lane's result does not depend on
    // its neighbours.
    VESK_TRY(workers.run_chunks(count, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; b += kLanes)
            repulsion_block(xs.data(), ys.data(), count, b, std::min(kLanes, end - b),
                            &repulsion[b]);
        for (std::size_t i = begin; i < end; ++i) {
            Point2 a{0.0f, 0.0f};
            for (const auto& [j, p] : state.affinities[i]) {
                float dx = 0;
                float dy = 0;
                const float q = kernel(state.positions[i], state.positions[j], dx, dy);
                // alpha is applied here and not stored in the affinities, so the end of
                // exaggeration needs no rescaling.
                a.x += (p * alpha) * q * dx;
                a.y += (p * alpha) * q * dy;
            }
            attraction[i] = a;
        }
    }));

    double z_sum = 0.0;
    for (const auto& r : repulsion)
        z_sum += r.z;
    // z normalises the repulsion over all pairs, so no gradient can be formed before every chunk
    // is done. The floor guards the divisions below.
    const auto z = static_cast<float>(std::max(z_sum, 1e-12));

    // The gain grows by 0.2 while the velocity runs against the gradient, that is downhill, and
    // shrinks by a fifth otherwise, down to 0.01. A velocity of 0 counts as not positive, so the
    // first step takes a gain of 1 to 1.2 for a positive gradient and to 0.8 for the rest. The
    // gain is updated before the velocity uses it.
    auto step = [&](float grad, float& gain, float& velocity) {
        if ((velocity > 0.0f) != (grad > 0.0f))
            gain = gain + 0.2f;
        else
            gain = std::max(gain * 0.8f, 0.01f);
        velocity = mu * velocity - eta * gain * grad;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const float gx = 4.0f * (attraction[i].x - repulsion[i].rx / z);
        const float gy = 4.0f * (attraction[i].y - repulsion[i].ry / z);
        step(gx, state.gains[i].x, state.velocities[i].x);
        step(gy, state.gains[i].y, state.velocities[i].y);
    }
    Point2 sum{0.0f, 0.0f};
    for (std::size_t i = 0; i < count; ++i) {
        state.positions[i].x += state.velocities[i].x;
        state.positions[i].y += state.velocities[i].y;
        sum.x += state.positions[i].x;
        sum.y += state.positions[i].y;
    }
    // Forces depend only on differences between positions, so moving the mean to the origin
    // changes no later gradient and stops the whole layout from drifting.
    const Point2 mean{sum.x / static_cast<float>(count), sum.y / static_cast<float>(count)};
    for (auto& p : state.positions) {
        p.x -= mean.x;
        p.y -= mean.y;
    }
    return {};
}

// t has to count up from 0, since it selects the exaggeration and momentum of each step.
base::Result<std::vector<Point2>> embed_landmarks(const WeightedRows& rows,
                                                  LayoutWorkers& workers) {
    VESK_TRY_ASSIGN(auto state, start_embedding(rows, workers));
    for (std::size_t t = 0; t < kEmbeddingIterations; ++t)
        VESK_TRY(embedding_iteration(state, t, workers));
    // A member of a local is not moved implicitly on return, so without std::move the positions
    // would be copied.
    return std::move(state.positions);
}

}  // namespace vesk::map
