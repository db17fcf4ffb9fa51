/*
 * Makes FFTW plans for even lengths, keeps them in one planner per thread and runs them on buffers
 * that each RealFft owns. A RealFft borrows both of its plans from the planner of the thread that
 * constructs it, so it must not outlive that thread. Making and destroying plans share one mutex,
 * while executing them takes no lock. A length that is refused or a plan that fails shows up as a
 * null pointer, which valid() detects and the transforms report as false.
 */
#include "features/fft.hpp"

#include <mutex>
#include <unordered_map>

#include <fftw3.h>

namespace vesk::features {
namespace {

// FFTW's planner (and plan destruction) must not run on two threads at once.
std::mutex& planner_lock() {
    static std::mutex lock;
    return lock;
}

fftwf_plan make_plan(std::size_t n, bool forward) {
    std::lock_guard guard(planner_lock());
    const int len = static_cast<int>(n);
    // These arrays serve the planning alone and can be freed at once, because every execution
    // passes its own arrays to the plan.
    auto* real = fftwf_alloc_real(n);
    auto* bins = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan plan = nullptr;
    // ESTIMATE only: measured plans depend on timing and may change the last bits.
    if (real && bins)
        plan = forward ? fftwf_plan_dft_r2c_1d(len, real, bins, FFTW_ESTIMATE)
                       : fftwf_plan_dft_c2r_1d(len, bins, real, FFTW_ESTIMATE);
    fftwf_free(real);
    fftwf_free(bins);
    return plan;
}

}  // namespace

struct FftPlanner::Impl {
    std::unordered_map<std::size_t, fftwf_plan> forward;
    std::unordered_map<std::size_t, fftwf_plan> inverse;
};

FftPlanner::FftPlanner() : impl_(new Impl) {}

FftPlanner::~FftPlanner() {
    {
        std::lock_guard guard(planner_lock());
        for (auto& [n, plan] : impl_->forward)
            if (plan)
                fftwf_destroy_plan(plan);
        for (auto& [n, plan] : impl_->inverse)
            if (plan)
                fftwf_destroy_plan(plan);
    }
    delete impl_;
}

void* FftPlanner::forward(std::size_t n) {
    // The upper limit keeps n within the int that make_plan casts it to.
    if (n < 2 || n % 2 != 0 || n > (1u << 30))
        return nullptr;
    // A null plan stays in the map as well, so a length that failed once is not planned again on
    // this thread.
    auto [it, fresh] = impl_->forward.try_emplace(n, nullptr);
    if (fresh)
        it->second = make_plan(n, true);
    return it->second;
}

void* FftPlanner::inverse(std::size_t n) {
    if (n < 2 || n % 2 != 0 || n > (1u << 30))
        return nullptr;
    auto [it, fresh] = impl_->inverse.try_emplace(n, nullptr);
    if (fresh)
        it->second = make_plan(n, false);
    return it->second;
}

FftPlanner& fft_planner() {
    thread_local FftPlanner planner;
    return planner;
}

RealFft::RealFft(std::size_t n) : n_(n) {
    FftPlanner& planner = fft_planner();
    forward_ = planner.forward(n);
    inverse_ = planner.inverse(n);
    if (!forward_ || !inverse_)
        return;
    // Same allocator as the planning arrays, so the alignment the plans expect holds.
    real_ = fftwf_alloc_real(n);
    bins_ = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(n / 2 + 1));
}

RealFft::~RealFft() {
    fftwf_free(real_);
    fftwf_free(bins_);
}

bool RealFft::forward() {
    if (!valid())
        return false;
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forward_), real_,
                          reinterpret_cast<fftwf_complex*>(bins_));
    return true;
}

bool RealFft::inverse() {
    if (!valid())
        return false;
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inverse_),
                          reinterpret_cast<fftwf_complex*>(bins_), real_);
    return true;
}

}  // namespace vesk::features
