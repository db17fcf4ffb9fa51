// The values the library keeps of an analysis, bit for bit, for a table of files: one-
// shots, loops and a file of several blocks, mono and stereo, 22.05 to 96 kHz, with and
// without the key search. The expected digests were taken from the analysis before its
// loops were reworked for speed; any change to a stored value, a tempo, a beat grid or
// a key shows here. They hold for x86-64 with the system's FFT and maths libraries.

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analyze_audio_file.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace vesk::analysis {
namespace {

namespace fs = std::filesystem;

// Adds sample by sample, so both clips need the same rate and channel layout. The result keeps the
// length of `a`: a longer `b` is cut off, and past the end of a shorter one `a` stays as it was.
test::Audio mix(test::Audio a, const test::Audio& b, float gain) {
    for (std::size_t i = 0; i < a.samples.size() && i < b.samples.size(); ++i)
        a.samples[i] += gain * b.samples[i];
    return a;
}

// The index is divided down to a frame number first, so the channels of a frame share one factor.
// At 4.0 per second in 44.1 kHz stereo, sample 88200 is frame 44100, one second in, and is scaled
// by exp(-4), about 0.018.
test::Audio decaying(test::Audio a, double per_second) {
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        a.samples[i] *= static_cast<float>(
            std::exp(-per_second * static_cast<double>(i / a.channels) / a.sample_rate));
    return a;
}

// One generated file and the two digests expected for it. The name also becomes the file name, so
// it must be unique in the table and valid in a path.
struct Case {
    const char* name;
    test::Audio audio;
    test::WavFormat format;
    const char* digest_with_key;
    const char* digest_without_key;
};

// Prints the 64-bit pattern as 16 hex digits, so that a difference in the last bit shows, which
// rounded decimals could hide: 1.2 gives 3ff3333333333333 and 8.0 gives 4020000000000000.
std::string bits(double v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016" PRIx64, std::bit_cast<std::uint64_t>(v));
    return b;
}

// Everything stored or decided from the result, doubles as bits, lists as a hash.
std::string digest(const AnalysisResult& a) {
    // Each value is xored in before the multiplication, which wraps modulo 2^64, so the hash
    // depends on the order of the values as well as on the values. Changing the order of the loops
    // below changes every expected hash that covers features.
    std::uint64_t h = 1469598103934665603ULL;
    const auto mix_in = [&](std::uint32_t v) {
        h = (h ^ v) * 1099511628211ULL;
    };
    for (const std::uint8_t b : a.peaks)
        mix_in(b);
    if (a.features) {
        for (const float v : a.features->vector)
            mix_in(std::bit_cast<std::uint32_t>(v));
        for (const float v : a.features->flux)
            mix_in(std::bit_cast<std::uint32_t>(v));
        for (const float v : a.features->low_flux)
            mix_in(std::bit_cast<std::uint32_t>(v));
        for (const float v : a.features->fine_chroma_damped)
            mix_in(std::bit_cast<std::uint32_t>(v));
    }
    // Absent optional values print as "-", so the fields up to the hash keep their places.
    std::string out = bits(a.duration_s) + " " + std::to_string(a.sample_rate) + " "
                      + std::to_string(a.channels) + " "
                      + (a.bit_depth ? std::to_string(*a.bit_depth) : "-") + " "
                      + (a.peak_db ? bits(*a.peak_db) : "-") + " "
                      + (a.loudness_lufs ? bits(*a.loudness_lufs) : "-") + " ";
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, h);
    out += hash;
    // Without a tempo these fields are left out altogether, and the keys follow the hash directly,
    // as in the "loop" row.
    if (a.tempo) {
        out += " " + bits(a.tempo->bpm) + " " + bits(a.tempo->confidence);
        if (const auto& g = a.tempo->rhythm)
            out += " " + bits(g->first_beat) + " " + bits(g->beat_seconds) + " "
                   + std::to_string(g->bar_beats.value_or(0)) + " "
                   + std::to_string(g->downbeat.value_or(9)) + " "
                   + std::to_string(g->subdivision.value_or(0));
    }
    // Keys are printed as mode/pitch class, with the class counted in semitones from C: the 196 Hz
    // tone, a G, gives 0/7. In the rows run without the key search both keys read 255/0.
    out += " " + std::to_string(a.streaming_key.mode) + "/" + std::to_string(a.streaming_key.pc)
           + " " + std::to_string(a.summed_key.mode) + "/" + std::to_string(a.summed_key.pc);
    return out;
}

// The two digests of a row differ only in the last field, the summed key, so the test also holds
// that skipping the key search moves no other value.
TEST(StoredValues, SameAsBeforeForATableOfFiles) {
    const test::TempDir dir;
    // To read a row, take "three blocks": 4059000000000000 is 100.0, first as the duration in
    // seconds and, after the hash, as the BPM. Confidence and first beat follow, then
    // 3fe3333333333333, the 0.6 s that a beat lasts at 100 BPM.
    const std::vector<Case> cases = {
        {"one-shot",
         decaying(
             mix(test::tone(196.0, 1.2, 0.6, 44100, 2), test::noise(1.2, 0.2, 44100, 2, 3), 1.0f),
             4.0),
         test::WavFormat::Pcm16,
         "3ff3333333333333 44100 2 16 c000c38a0e422ba7 c02cbd146a941a33 8e13c2ab4c456d98 255/0 0/7",
         "3ff3333333333333 44100 2 16 c000c38a0e422ba7 c02cbd146a941a33 8e13c2ab4c456d98 255/0 "
         "255/0"},
        {"loop",
         mix(test::clicks(124.0, 8.0, 44100, 2), test::tone(220.0, 8.0, 0.2, 44100, 2), 1.0f),
         test::WavFormat::Pcm24,
         "4020000000000000 44100 2 24 beb15f2cfe977c2d c02d26d5f897d52d 3e246e2e4551388d 255/0 0/9",
         "4020000000000000 44100 2 24 beb15f2cfe977c2d c02d26d5f897d52d 3e246e2e4551388d 255/0 "
         "255/0"},
        {"three blocks",
         mix(test::clicks(100.0, 100.0, 44100, 2), test::tone(261.63, 100.0, 0.15, 44100, 2), 1.0f),
         test::WavFormat::Pcm16,
         "4059000000000000 44100 2 16 bf315f3e4c7c6615 c030e3473f80e6b9 ebed1b259a404daf "
         "4059000000000000 3fea1a5fbecbfac5 3f97c6f8c751f177 3fe3333333333333 0 9 0 255/0 0/0",
         "4059000000000000 44100 2 16 bf315f3e4c7c6615 c030e3473f80e6b9 ebed1b259a404daf "
         "4059000000000000 3fea1a5fbecbfac5 3f97c6f8c751f177 3fe3333333333333 0 9 0 255/0 255/0"},
        {"mono 22.05 kHz",
         mix(test::tone(440.0, 3.0, 0.4, 22050), test::noise(3.0, 0.05, 22050, 1, 5), 1.0f),
         test::WavFormat::Pcm16,
         "4008000000000000 22050 1 16 c01bc2cb09dbf68d c0270310b67f489e 111e956a59c94217 255/0 0/9",
         "4008000000000000 22050 1 16 c01bc2cb09dbf68d c0270310b67f489e 111e956a59c94217 255/0 "
         "255/0"},
        {"96 kHz", test::clicks(90.0, 5.0, 96000, 2), test::WavFormat::Float32,
         "4014000000000000 96000 2 32 bff15d98e06e494a c03950607b832b7d 8b823150abfac66e 255/0 1/3",
         "4014000000000000 96000 2 32 bff15d98e06e494a c03950607b832b7d 8b823150abfac66e 255/0 "
         "255/0"},
        {"two blocks 48 kHz",
         mix(test::clicks(132.0, 50.0, 48000), test::tone(329.63, 50.0, 0.1, 48000), 1.0f),
         test::WavFormat::Pcm24,
         "4049000000000000 48000 1 24 bfcc3b9bdd554f59 c0369f39f046f054 5629ee83b2f82d7b "
         "4060800000000000 3feb5d7c9b9b983a 3f95d867c3ece2a5 3fdd175159d4527e 0 9 0 255/0 0/4",
         "4049000000000000 48000 1 24 bfcc3b9bdd554f59 c0369f39f046f054 5629ee83b2f82d7b "
         "4060800000000000 3feb5d7c9b9b983a 3f95d867c3ece2a5 3fdd175159d4527e 0 9 0 255/0 255/0"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.name) + ".wav");
        // Written once and read by both runs below. The sample format is part of what is measured,
        // since rounding to 16 or 24 bits alters the samples and the bit depth is a field of the
        // digest.
        test::write_wav(path, c.audio, c.format);
        for (const bool need_key : {true, false}) {
            auto a = analyze_audio_file(path, need_key, true);
            // The result is dereferenced next, so a failed analysis has to end the test here. A
            // digest that differs only records a failure, and the remaining rows still run.
            ASSERT_TRUE(a) << c.name;
            EXPECT_EQ(digest(*a), need_key ? c.digest_with_key : c.digest_without_key)
                << c.name << (need_key ? " with" : " without") << " the key search";
        }
    }
}

}  // namespace
}  // namespace vesk::analysis
