/*
 * Synthesises a set of distinct recordings, then spreads them over a tree of sample packs as hard
 * links, so a large library costs little disk space or time. The list filled by make_recordings()
 * feeds lay_out_library() and audio_seconds(), which both pick recording i modulo the list's size
 * and must keep to the same rule. Random choices come from generators with fixed seeds, so the
 * same arguments give the same names and lengths on each run.
 */
#include "support/sample_library.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

#include "test_support/audio_files.hpp"
#include "test_support/tools.hpp"

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRate = 44100;

// Stereo sound with something for every stage: a pitched body, noise, a pulse.
test::Audio render(const Recording& r, std::mt19937& rng) {
    // The order of the draws from rng decides the sound, so a draw added before these changes
    // every recording made from then on.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto frames = static_cast<std::size_t>(r.seconds * kRate);
    test::Audio a;
    a.channels = 2;
    a.sample_rate = kRate;
    a.samples.resize(frames * 2);
    const double f0 = 40.0 + 400.0 * unit(rng);
    const double beat = 60.0 / r.bpm;
    std::uint32_t seed = static_cast<std::uint32_t>(rng());
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        seed = seed * 1664525U + 1013904223U;
        // The upper 24 bits, divided by 2 to the 23rd, run from 0 to just under 2; less 1 they
        // give noise from -1 to just under 1.
        const double noise = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
        double v = 0;
        if (r.loop || r.track) {
            // Time restarts at each beat, and with it the phase of the 55 Hz sine, so each hit
            // starts from zero. At 120 BPM a beat is 0.5 s, and 0.1 s into it the hit has fallen
            // to exp(-3), about 5 percent.
            const double in_beat = std::fmod(t, beat);
            const double hit = std::exp(-in_beat * 30.0);
            // The four weights add up to 0.85, so the sum stays below full scale.
            v = 0.5 * hit * std::sin(2 * std::numbers::pi * 55.0 * in_beat) + 0.15 * hit * noise
                + 0.12 * std::sin(2 * std::numbers::pi * f0 * t)
                + 0.08 * std::sin(2 * std::numbers::pi * f0 * 1.5 * t);
        } else {
            // The decay is faster for short sounds, so that they end near silence: 0.2 s decays at
            // 33 per second and ends at exp(-6.6), 2 s at 6 per second and ends at exp(-12).
            const double env = std::exp(-t * (3.0 + 6.0 / r.seconds));
            v = env * (0.6 * std::sin(2 * std::numbers::pi * f0 * t) + 0.2 * noise);
        }
        a.samples[2 * i] = static_cast<float>(v);
        a.samples[2 * i + 1] = static_cast<float>(v * 0.9);
    }
    return a;
}

const char* kPacks[] = {"Dusty Vinyl Kit",     "Neon Trap Essentials", "Lo-Fi Tape Sessions",
                        "Deep House Toolkit",  "Cinematic Textures",   "Boom Bap Classics",
                        "Future Garage Vol 2", "Analog Drums",         "Afro House Grooves",
                        "Drill Starter Pack"};
// lay_out_library() compares some of these words to choose a folder, so a renamed one must be
// changed there too.
const char* kOneShots[] = {"Kick", "Snare", "Clap", "Hat",   "Open Hat", "Perc",
                           "Tom",  "Rim",   "Bass", "Pluck", "Stab",     "FX"};
const char* kLoops[] = {"Guitar", "Drum", "Keys", "Bass", "Synth", "Perc", "Pad", "Vocal"};
const char* kKeys[] = {"Am", "C", "Dm", "F#m", "G", "Ebm", "Bb", "E"};
const char* kFlavours[] = {"Tight", "Dusty", "Punchy", "Warm", "Crisp", "Dark", "Bright", ""};

}  // namespace

// Makes the distinct recordings once; FLAC and MP3 come from WAV through ffmpeg.
bool make_recordings(const fs::path& dir, int distinct, std::vector<Recording>& out) {
    // Files already on disk are kept by name alone, so a changed seed or order of draws would list
    // lengths and tempos that no longer match them. A larger count only adds entries at the end.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    fs::create_directories(dir);
    const char* exts[] = {"wav", "flac", "mp3"};
    for (int i = 0; i < distinct; ++i) {
        Recording r;
        r.loop = i % 10 < 3;  // three in ten are loops
        r.seconds = r.loop ? 2.0 + 14.0 * unit(rng) : 0.2 + 1.8 * unit(rng);
        r.bpm = 80.0 + double(rng() % 90);
        r.role =
            r.loop ? kLoops[rng() % std::size(kLoops)] : kOneShots[rng() % std::size(kOneShots)];
        r.ext = exts[i % 3];
        r.file = dir / ("rec" + std::to_string(i) + "." + r.ext);
        // One in a hundred is a full track of 1 to 4 minutes, drawn apart so that the
        // other recordings stay those made before (and kept) by earlier runs.
        if (i % 100 == 99) {
            // Such an index ends in 9 and so is never a loop. The tempo still comes from the
            // shared generator; only the length and the role are drawn again.
            std::mt19937 own(static_cast<std::uint32_t>(i));
            r.track = true;
            r.seconds = 60.0 + 180.0 * unit(own);
            r.role = kLoops[own() % std::size(kLoops)];
            r.file = dir / ("track" + std::to_string(i) + "." + r.ext);
        }
        out.push_back(r);
    }
    // Three workers take indices from this counter. The list is complete before they start and
    // only read by them, so it needs no lock.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex print_mu;
    auto work = [&] {
        for (std::size_t i = next++; i < out.size() && ok; i = next++) {
            const Recording& r = out[i];
            // A file under its final name counts as finished. That holds because the work below
            // goes to temporary names and is renamed only at the end.
            if (fs::exists(r.file))
                continue;
            // Seeded by index, so the sound does not depend on which thread makes it or on which
            // files were already there.
            std::mt19937 local(static_cast<std::uint32_t>(i) * 7919U + 1U);
            const test::Audio audio = render(r, local);
            const fs::path wav = r.file.string() + ".tmp.wav";
            test::write_wav(wav, audio,
                            r.ext == "wav" ? test::WavFormat::Pcm24 : test::WavFormat::Pcm16);
            bool done = true;
            if (r.ext == "wav") {
                fs::rename(wav, r.file);
            } else {
                // The name still ends in the real extension, from which ffmpeg picks the output
                // format.
                const fs::path part = r.file.string() + ".part." + r.ext;
                done = test::ffmpeg_convert(wav, part);
                if (done)
                    fs::rename(part, r.file);
                fs::remove(wav);
            }
            if (!done) {
                std::lock_guard lock(print_mu);
                std::fprintf(stderr, "could not make %s\n", r.file.c_str());
                // The other workers finish the recording in hand and stop at their next loop test.
                ok = false;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    return ok;
}

// The library folder: every file a hard link to a recording, under a pack name.
int lay_out_library(const fs::path& root, const std::vector<Recording>& recordings, int files) {
    // Removes only links, so the recordings keep their data, provided their own folder does not
    // lie below root.
    fs::remove_all(root);
    std::mt19937 rng(5);
    std::map<std::string, int> numbers;  // names taken so far, per pack, folder and word
    for (int i = 0; i < files; ++i) {
        // The list must not be empty when files are asked for, as its size is the divisor.
        const Recording& r = recordings[static_cast<std::size_t>(i) % recordings.size()];
        // Seven files in a row go to one pack: 0 to 6 to the first, 7 to 13 to the second, and 70
        // is back at the first.
        const std::string pack = kPacks[(i / 7) % std::size(kPacks)];
        std::string rel;
        if (r.track) {
            const int n = ++numbers[pack + "/Full Tracks/" + r.role];
            rel = pack + "/Full Tracks/" + r.role + " Demo " + std::to_string(n) + " "
                  + std::to_string(static_cast<int>(r.bpm)) + " BPM";
        } else if (r.loop) {
            const std::string key = kKeys[rng() % std::size(kKeys)];
            // Even and odd files use different name patterns, and the last character of the key
            // gives each pattern its own count. A first Guitar loop at 92 BPM in Am becomes
            // "Loops/Guitar/92 Am Guitar Loop 1" or "Loops/Guitar Loop 1 92 BPM Am".
            const int n = ++numbers[pack + "/" + r.role + (i % 2 == 0 ? "/" : " ")];
            const int bpm = static_cast<int>(r.bpm);
            if (i % 2 == 0)
                rel = pack + "/Loops/" + r.role + "/" + std::to_string(bpm) + " " + key + " "
                      + r.role + " Loop " + std::to_string(n);
            else
                rel = pack + "/Loops/" + r.role + " Loop " + std::to_string(n) + " "
                      + std::to_string(bpm) + " BPM " + key;
        } else {
            const std::string flavour = kFlavours[rng() % std::size(kFlavours)];
            const std::string folder =
                r.role == "Bass" || r.role == "Pluck" || r.role == "Stab" || r.role == "FX"
                    ? "One Shots/" + r.role
                    : "Drums/" + r.role + "s";
            // Counting per folder, role and flavour keeps names distinct: the third tight kick of
            // a pack is "Drums/Kicks/Kick Tight 03".
            const int n = ++numbers[pack + "/" + folder + "/" + r.role + " " + flavour];
            char number[16];
            std::snprintf(number, sizeof number, "%02d", n);
            rel = pack + "/" + folder + "/" + r.role + (flavour.empty() ? "" : " " + flavour) + " "
                  + number;
        }
        const fs::path link = root / (rel + "." + r.ext);
        fs::create_directories(link.parent_path());
        std::error_code ec;
        // Hard links cannot cross file systems, so root and the recordings must lie on the same
        // one.
        fs::create_hard_link(r.file, link, ec);
        if (ec) {
            std::fprintf(stderr, "link %s: %s\n", link.c_str(), ec.message().c_str());
            return -1;
        }
    }
    return files;
}

double audio_seconds(const std::vector<Recording>& recordings, int files) {
    double sum = 0;
    // With 3 recordings and 5 files the first two count twice.
    for (int i = 0; i < files; ++i)
        sum += recordings[static_cast<std::size_t>(i) % recordings.size()].seconds;
    return sum;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace vesk::bench
