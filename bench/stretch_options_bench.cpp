// The live voice's stretcher (R2, real time, formants kept) with the library's cheaper
// options against today's, on the same 20 s stereo music-like signal, rate 1.25 and
// +3 semitones as a voice plays it: speed in times real time on one core, and the
// spectral difference of each output from today's (mean absolute difference of
// the log magnitude spectra, in dB, over the bins within 60 dB of each frame's peak;
// 2048-point frames, hop 512). The same run's "today, again" row shows the measure's
// floor and "finer engine" the size of a difference that is plainly audible.
//
//   stretch_options_bench

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <fftw3.h>
#include <rubberband/RubberBandStretcher.h>

namespace {

using RB = RubberBand::RubberBandStretcher;
constexpr int kRate = 44100;
constexpr double kSeconds = 20.0;
constexpr double kSpeed = 1.25;
constexpr double kSemitones = 3.0;

// Chords of harmonic tones with vibrato, a kick-like thump and hats every beat, and
// a little pink-ish noise: something with pitch, formant-like spectra and attacks.
std::vector<float> music() {
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<float> out(2 * frames);
    std::mt19937 rng(7);
    std::normal_distribution<float> white(0.0f, 1.0f);
    float pink = 0;
    const double roots[] = {110.0, 130.81, 98.0, 146.83};
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double root = roots[static_cast<std::size_t>(t / 2.0) % 4];
        double v = 0;
        for (const double ratio : {1.0, 1.25, 1.5}) {
            const double f = root * ratio * (1 + 0.004 * std::sin(2 * M_PI * 5.5 * t));
            for (int h = 1; h <= 8; ++h)
                v += std::sin(2 * M_PI * f * h * t) * 0.08 / h;
        }
        const double beat = std::fmod(t, 0.5);
        v += 0.6 * std::exp(-beat * 30) * std::sin(2 * M_PI * (50 + 80 * std::exp(-beat * 40)) * t);
        pink = 0.97f * pink + 0.03f * white(rng);
        const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.15 * white(rng) : 0.0;
        const auto l = static_cast<float>(0.7 * v + hat + 0.3 * pink);
        out[2 * i] = l;
        out[2 * i + 1] = static_cast<float>(0.7 * v - hat * 0.5 + 0.3 * pink);
    }
    return out;
}

struct Run {
    std::vector<float> left;  // output, left channel, start delay removed
    double realtime = 0;      // seconds of input per second of processing
};

Run stretch(const std::vector<float>& input, RB::Options extra) {
    const RB::Options options =
        RB::OptionProcessRealTime | RB::OptionThreadingNever | RB::OptionFormantPreserved | extra;
    RB rb(kRate, 2, options, 1.0 / kSpeed, std::pow(2.0, kSemitones / 12.0));
    constexpr std::size_t kBlock = 1024;
    rb.setMaxProcessSize(kBlock);
    const std::size_t frames = input.size() / 2;
    std::vector<float> l(kBlock), r(kBlock), ol(8192), orr(8192);
    Run run;
    run.left.reserve(frames);
    const auto t0 = std::chrono::steady_clock::now();
    // Start pad as the voice gives it, then the signal, then silence to flush.
    std::size_t pad = rb.getPreferredStartPad();
    std::size_t skip = rb.getStartDelay();
    std::fill(l.begin(), l.end(), 0.0f);
    std::fill(r.begin(), r.end(), 0.0f);
    while (pad > 0) {
        const std::size_t n = std::min(pad, kBlock);
        const float* ins[2] = {l.data(), r.data()};
        rb.process(ins, n, false);
        pad -= n;
    }
    for (std::size_t at = 0; at < frames + 8 * kBlock; at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i) {
            const bool in = at + i < frames;
            l[i] = in ? input[2 * (at + i)] : 0.0f;
            r[i] = in ? input[2 * (at + i) + 1] : 0.0f;
        }
        const float* ins[2] = {l.data(), r.data()};
        rb.process(ins, kBlock, false);
        for (int a; (a = rb.available()) > 0;) {
            float* outs[2] = {ol.data(), orr.data()};
            const std::size_t got = rb.retrieve(outs, std::min<std::size_t>(a, ol.size()));
            for (std::size_t i = 0; i < got; ++i) {
                if (skip > 0) {
                    --skip;
                    continue;
                }
                run.left.push_back(ol[i]);
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    run.realtime = kSeconds / seconds;
    return run;
}

// Log magnitude spectra, one per hop.
std::vector<std::vector<float>> spectra(const std::vector<float>& x, std::size_t count) {
    constexpr int kN = 2048, kHop = 512;
    std::vector<float> in(kN);
    fftwf_complex* out = fftwf_alloc_complex(kN / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kN, in.data(), out, FFTW_ESTIMATE);
    std::vector<std::vector<float>> frames;
    for (std::size_t at = 0; at + kN <= count && at + kN <= x.size(); at += kHop) {
        for (int i = 0; i < kN; ++i)
            in[i] = x[at + i] * static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * i / kN));
        fftwf_execute(plan);
        std::vector<float> db(kN / 2 + 1);
        for (int k = 0; k <= kN / 2; ++k)
            db[k] = 10.0f * std::log10(out[k][0] * out[k][0] + out[k][1] * out[k][1] + 1e-20f);
        frames.push_back(std::move(db));
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    return frames;
}

double difference_db(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    const auto sa = spectra(a, n), sb = spectra(b, n);
    double sum = 0;
    std::size_t bins = 0;
    for (std::size_t f = 0; f < sa.size(); ++f) {
        const float peak = *std::max_element(sa[f].begin(), sa[f].end());
        for (std::size_t k = 0; k < sa[f].size(); ++k) {
            if (sa[f][k] < peak - 60 && sb[f][k] < peak - 60)
                continue;
            sum += std::abs(sa[f][k] - sb[f][k]);
            ++bins;
        }
    }
    return bins ? sum / static_cast<double>(bins) : 0;
}

}  // namespace

int main() {
    const std::vector<float> input = music();
    struct Variant {
        const char* name;
        RB::Options options;
    };
    const Variant variants[] = {
        {"today (R2, standard window, laminar phase)", RB::OptionEngineFaster},
        {"today, again", RB::OptionEngineFaster},
        {"short window", RB::OptionEngineFaster | RB::OptionWindowShort},
        {"independent phase", RB::OptionEngineFaster | RB::OptionPhaseIndependent},
        {"short window + independent phase",
         RB::OptionEngineFaster | RB::OptionWindowShort | RB::OptionPhaseIndependent},
        {"finer engine (R3), for scale", RB::OptionEngineFiner},
    };
    std::printf("20 s stereo 44.1 kHz, rate %.2f, %+.0f semitones, formants kept; best of 3\n",
                kSpeed, kSemitones);
    std::printf("%-46s %12s %14s\n", "options", "x real time", "diff (dB)");
    std::vector<float> reference;
    for (const Variant& v : variants) {
        Run best;
        for (int i = 0; i < 3; ++i) {
            Run r = stretch(input, v.options);
            if (r.realtime > best.realtime)
                best = std::move(r);
        }
        if (reference.empty())
            reference = best.left;
        std::printf("%-46s %12.1f %14.2f\n", v.name, best.realtime,
                    difference_db(reference, best.left));
    }
    return 0;
}
