#pragma once

// Real FFTs for the analysis code. `fft_planner()` is the calling thread's cache of
// plans keyed by length (forward: n reals to n/2 + 1 bins; inverse: back, both
// unnormalised). Plans are made once per thread and length; the planning itself runs
// under one process-wide lock because the FFT library's planner is not thread-safe,
// while executing plans is.

#include <complex>
#include <cstddef>
#include <span>

namespace vesk::features {

class FftPlanner;

// A transform of one length with its own aligned buffers, using plans from the
// calling thread's planner. Use it on the thread that made it.
class RealFft {
  public:
    explicit RealFft(std::size_t n);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    // False when the plans or buffers could not be made; transforms then fail.
    bool valid() const { return forward_ && inverse_ && real_ && bins_; }
    std::size_t size() const { return n_; }

    std::span<float> real() { return {real_, real_ ? n_ : 0}; }
    std::span<std::complex<float>> bins() { return {bins_, bins_ ? n_ / 2 + 1 : 0}; }

    // real() to bins(); false when the transform is not available.
    bool forward();
    // bins() to real(), unnormalised (a forward and inverse pair scales by n). The
    // bins are overwritten.
    bool inverse();

  private:
    std::size_t n_;
    void* forward_ = nullptr;  // plans owned by the thread's planner
    void* inverse_ = nullptr;
    float* real_ = nullptr;
    std::complex<float>* bins_ = nullptr;
};

// The per-thread plan cache.
class FftPlanner {
  public:
    // Plans for length n (n >= 2, even), made on the first request on this thread;
    // nullptr when the library cannot make one. Opaque handles for RealFft.
    void* forward(std::size_t n);
    void* inverse(std::size_t n);

    FftPlanner();
    ~FftPlanner();
    FftPlanner(const FftPlanner&) = delete;
    FftPlanner& operator=(const FftPlanner&) = delete;

    struct Impl;

  private:
    Impl* impl_;
};

// The calling thread's planner.
FftPlanner& fft_planner();

}  // namespace vesk::features
