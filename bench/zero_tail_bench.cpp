// Files whose second of audio is followed by what was never written or by zeros, as a
// recorder that pre-allocates or stops, a copy from a damaged card, `truncate` or a
// sparse copy leave them. All hold 1 s of stereo 44.1 kHz audio (the 8-bit one mono
// 8 kHz):
//   padded_wav, padded_aiff   valid sizes, then 200 MB of zeros (sparse)
//   open_sparse_wav           sizes 0xFFFFFFFF, a 10 GB file (sparse)
//   rf64_sparse, bw64_sparse  right ds64 sizes, a 10 GB file (sparse)
//   rf64_claiming             ds64 claims 10 GB, a 10 GB file (sparse)
//   rf64_past, bw64_past      ds64 claims 20 GB, a 10 GB file (sparse)
//   wav_declared, aiff_declared, wav_declared_u8
//                             a sound chunk of 0xFFFFFFD0 bytes, a 4 GiB file (sparse);
//                             the last 8-bit mono 8 kHz
//   written_zeros_wav         sizes 0xFFFFFFFF, then 1 GB of zeros written to disk
// The sizes that fit the file (padded_*, rf64_sparse, bw64_sparse, rf64_claiming and the
// *_declared files, whose sound chunks end just inside it) are believed: their holes
// inside the sound are silence, so rf64_claiming and the *_declared files last hours.
// The open sizes and those past the file (open_sparse_wav, rf64_past, bw64_past) end
// where the written data ends.
// Then sparse copies (`cp --sparse=always`) of files the ffmpeg tool wrote with right
// sizes, 3 s of tone and 8 s of silence each, which must list 11 s:
//   sparse_wav, sparse_aiff, sparse_rf64, sparse_caf
// For each: the time and the bytes read (the process's own read count) of opening,
// decoding the whole file with the playback limit (what a play loads), the waveform
// decode and the full analysis.
//
// zero_tail_bench [name]        runs one file only ("sparse": the sparse copies).
// zero_tail_bench --file PATH   measures the file at PATH.
// zero_tail_bench --library     six slow files (rf64_sparse, bw64_sparse, rf64_claiming,
//                               wav_declared, aiff_declared, wav_declared_u8) in one
//                               folder beside 20 plain 1 s WAVs, indexed by the real
//                               indexer: when each file is analysed, then the waveform
//                               decode of each slow file.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "analysis/analyze_audio_file.hpp"
#include "analysis/decode_for_waveform.hpp"
#include "db/library_db.hpp"
#include "db/sources.hpp"
#include "decode/audio_file.hpp"
#include "decode/decode_all.hpp"
#include "indexer/library_indexer.hpp"
#include "indexer/scan_thread.hpp"
#include "platform/desktop/dir_watcher.hpp"
#include "test_support/bytes_read.hpp"
#include "test_support/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 44100;

void put(std::string& s, std::uint64_t v, int bytes, bool big_endian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = big_endian ? 8 * (bytes - 1 - i) : 8 * i;
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// One second of a 441 Hz saw, 16-bit stereo.
std::string second_of_audio(bool big_endian) {
    std::string pcm;
    for (std::uint32_t i = 0; i < kRate; ++i) {
        const auto v =
            static_cast<std::uint16_t>(static_cast<std::int16_t>(300 * (i % 100) - 15000));
        put(pcm, v, 2, big_endian);
        put(pcm, v, 2, big_endian);
    }
    return pcm;
}

// One second of an 80 Hz saw, 8-bit mono at 8 kHz.
std::string second_of_u8() {
    std::string pcm;
    for (std::uint32_t i = 0; i < 8000; ++i)
        pcm.push_back(static_cast<char>(28 + 2 * (i % 100)));
    return pcm;
}

std::string fmt_chunk(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    const std::uint32_t align = channels * bits / 8;
    std::string s = "fmt ";
    put(s, 16, 4, false);
    put(s, 1, 2, false);
    put(s, channels, 2, false);
    put(s, rate, 4, false);
    put(s, rate * align, 4, false);
    put(s, align, 2, false);
    put(s, bits, 2, false);
    return s;
}

std::string wav(std::uint32_t riff_size, std::uint32_t data_size, bool u8 = false) {
    const std::string pcm = u8 ? second_of_u8() : second_of_audio(false);
    std::string s = "RIFF";
    put(s, riff_size ? riff_size : static_cast<std::uint32_t>(36 + pcm.size()), 4, false);
    s += "WAVE" + (u8 ? fmt_chunk(1, 8000, 8) : fmt_chunk(2, kRate, 16)) + "data";
    put(s, data_size ? data_size : static_cast<std::uint32_t>(pcm.size()), 4, false);
    return s + pcm;
}

// RF64 or BW64 whose ds64 gives `data_size` for the second of audio.
std::string rf64(const char* magic, std::uint64_t data_size) {
    const std::string pcm = second_of_audio(false);
    std::string s = magic;
    put(s, 0xFFFFFFFFu, 4, false);
    s += "WAVEds64";
    put(s, 28, 4, false);
    put(s, data_size + 72, 8, false);
    put(s, data_size, 8, false);
    put(s, data_size / 4, 8, false);
    put(s, 0, 4, false);
    s += fmt_chunk(2, kRate, 16) + "data";
    put(s, 0xFFFFFFFFu, 4, false);
    return s + pcm;
}

std::string aiff(std::uint32_t ssnd_size = 0) {
    const std::string pcm = second_of_audio(true);
    std::string comm;
    put(comm, 2, 2, true);
    put(comm, kRate, 4, true);
    put(comm, 16, 2, true);
    // 44100 as an 80-bit extended float.
    put(comm, 0x400E, 2, true);
    put(comm, 0xAC44000000000000ull, 8, true);
    std::string s = "FORM";
    put(s, 4 + 8 + comm.size() + 16 + pcm.size(), 4, true);
    s += "AIFFCOMM";
    put(s, comm.size(), 4, true);
    s += comm + "SSND";
    put(s, ssnd_size ? ssnd_size : 8 + pcm.size(), 4, true);
    put(s, 0, 8, true);
    return s + pcm;
}

// Writes `head` and extends the file to `length` with a hole, or with written zeros.
bool write_file(const fs::path& path, const std::string& head, std::uint64_t length, bool written) {
    {
        std::ofstream out(path, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        const std::string zeros(1 << 20, '\0');
        for (std::uint64_t at = head.size(); written && at < length; at += zeros.size())
            out.write(zeros.data(), static_cast<std::streamsize>(
                                        std::min<std::uint64_t>(zeros.size(), length - at)));
        if (!out)
            return false;
    }
    return ::truncate(path.c_str(), static_cast<off_t>(length)) == 0;
}

void measure(const char* what, const std::function<std::string()>& f) {
    const std::uint64_t before = vesk::test::bytes_read_so_far();
    const auto t0 = Clock::now();
    const std::string outcome = f();
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    const double mb = static_cast<double>(vesk::test::bytes_read_so_far() - before) / 1e6;
    std::printf("  %-10s %9.3f s %10.1f MB read   %s\n", what, s, mb, outcome.c_str());
    std::fflush(stdout);
}

std::string frames_text(const vesk::base::Result<vesk::decode::DecodedAudioInfo>& info) {
    if (!info)
        return "error: " + info.error().message;
    return std::to_string(info->frames) + " frames";
}

void run_file(const char* name, const fs::path& path) {
    std::printf("%s (%.1f MB)\n", name, static_cast<double>(fs::file_size(path)) / 1e6);
    measure("open", [&] {
        auto file = vesk::decode::open_audio(path);
        return file ? "opened" : "error: " + file.error().message;
    });
    measure("decode", [&] {
        std::vector<float> samples;
        return frames_text(vesk::decode::decode_all(path, 900.0, samples));
    });
    measure("waveform", [&] {
        auto w = vesk::analysis::decode_for_waveform(path);
        return w ? std::to_string(w->samples.size() / w->channels) + " frames"
                 : "error: " + w.error().message;
    });
    measure("analysis", [&] {
        auto r = vesk::analysis::analyze_audio_file(path, true, true);
        return r ? std::to_string(r->duration_s) + " s" : "error: " + r.error().message;
    });
}

struct Slow {
    const char* name;
    std::string head;
    std::uint64_t length;
};

// The six slow files beside 20 plain ones, through the indexer.
int run_library(const fs::path& dir, const std::vector<Slow>& slow) {
    const fs::path root = dir / "Library";
    fs::create_directories(root);
    for (const Slow& f : slow)
        if (!write_file(root / (std::string(f.name) + (f.head[0] == 'F' ? ".aiff" : ".wav")),
                        f.head, f.length, false))
            return 1;
    for (int i = 0; i < 20; ++i)
        if (!write_file(root / ("plain_" + std::to_string(i) + ".wav"), wav(0, 0), 0, false))
            return 1;
    auto opened = vesk::db::open_library_db(dir / "library.db");
    if (!opened)
        return 1;
    std::shared_ptr<vesk::db::Db> library = *opened;
    auto source = vesk::db::add_source_row(*library, root.string());
    auto indexer = vesk::indexer::start_library_indexer(
        library, [](std::string_view, std::string_view) {},
        vesk::platform::desktop::dir_watcher_maker());
    if (!source || !indexer)
        return 1;
    const auto start = Clock::now();
    vesk::indexer::send_scan_message(**indexer, vesk::indexer::scan::Source{*source});
    std::vector<std::pair<std::string, double>> done;  // name, seconds
    double last_plain = -1;
    while (done.size() < slow.size() + 20) {
        const double now = std::chrono::duration<double>(Clock::now() - start).count();
        if (now > 120)
            break;
        auto rows = library->reader.lock()->query(
            "SELECT name, status FROM samples WHERE status != 0", {},
            [](const vesk::db::Row& row)
                -> vesk::base::Result<std::pair<std::string, std::int64_t>> {
                auto name = row.text(0);
                auto status = row.integer(1);
                if (!name || !status)
                    return vesk::base::fail("unreadable row");
                return std::pair(*name, *status);
            });
        if (rows) {
            for (const auto& [name, status] : *rows) {
                if (std::any_of(done.begin(), done.end(),
                                [&](const auto& d) { return d.first == name; }))
                    continue;
                done.emplace_back(name, now);
                if (name.starts_with("plain_"))
                    last_plain = now;
                else
                    std::printf("  %-20s analysed after %6.2f s (status %lld)\n", name.c_str(), now,
                                static_cast<long long>(status));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const auto plain = std::count_if(done.begin(), done.end(),
                                     [](const auto& d) { return d.first.starts_with("plain_"); });
    std::printf("  %lld of 20 plain files analysed, the last after %.2f s\n",
                static_cast<long long>(plain), last_plain);
    for (const Slow& f : slow) {
        const fs::path path = root / (std::string(f.name) + (f.head[0] == 'F' ? ".aiff" : ".wav"));
        measure(f.name, [&] {
            auto w = vesk::analysis::decode_for_waveform(path);
            return w ? "waveform of " + std::to_string(w->samples.size() / w->channels) + " frames"
                     : "error: " + w.error().message;
        });
    }
    std::fflush(stdout);
    fs::remove_all(dir);
    // The indexer's threads are never joined; leave without running destructors.
    std::_Exit(0);
}

// Sparse copies of 3 s of tone and 8 s of silence in files the ffmpeg tool wrote.
int run_sparse_copies(const fs::path& dir) {
    struct Copy {
        const char* name;
        const char* file;
        std::vector<std::string> args;
    };
    const std::vector<Copy> copies = {
        {"sparse_wav", "sparse.wav", {"-c:a", "pcm_s16le"}},
        {"sparse_aiff", "sparse.aiff", {"-c:a", "pcm_s16be"}},
        {"sparse_rf64", "sparse_rf64.wav", {"-c:a", "pcm_s16le", "-rf64", "always"}},
        {"sparse_caf", "sparse.caf", {"-c:a", "pcm_s16le"}},
    };
    for (const Copy& c : copies) {
        const fs::path dense = dir / (std::string("dense_") + c.file);
        const fs::path sparse = dir / c.file;
        std::vector<std::string> args = {"-y",
                                         "-loglevel",
                                         "error",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=frequency=441:sample_rate=44100:duration=3,"
                                         "apad=whole_dur=11",
                                         "-ac",
                                         "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dense.string());
        if (vesk::test::run_program("ffmpeg", args).exit_code != 0
            || vesk::test::run_program("cp", {"--sparse=always", dense.string(), sparse.string()})
                       .exit_code
                   != 0) {
            std::printf("%s: could not be made\n", c.name);
            return 1;
        }
        const auto blocks = vesk::test::run_program("du", {"-B1", sparse.string()}).output;
        std::printf("(%s on disk: %s bytes)\n", c.name,
                    blocks.substr(0, blocks.find('\t')).c_str());
        run_file(c.name, sparse);
        fs::remove(dense);
        fs::remove(sparse);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only == "--file" && argc > 2) {
        run_file(argv[2], argv[2]);
        return 0;
    }
    char pattern[] = "/tmp/vesk-zero-tail-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    struct Case {
        const char* name;
        std::string head;
        std::uint64_t length;  // 0: the head and 200 MB
        bool written = false;  // the zeros are written to disk
    };
    const std::uint64_t zeros = 200'000'000, k10GB = 10'000'000'000ull, k4GiB = 4ull << 30;
    const std::vector<Case> cases = {
        {"padded_wav", wav(0, 0), 0},
        {"padded_aiff", aiff(), 0},
        {"open_sparse_wav", wav(0xFFFFFFFFu, 0xFFFFFFFFu), k10GB},
        {"rf64_sparse", rf64("RF64", kRate * 4), k10GB},
        {"bw64_sparse", rf64("BW64", kRate * 4), k10GB},
        {"rf64_claiming", rf64("RF64", k10GB - 200), k10GB},
        {"rf64_past", rf64("RF64", 2 * k10GB), k10GB},
        {"bw64_past", rf64("BW64", 2 * k10GB), k10GB},
        {"wav_declared", wav(0xFFFFFFF4u, 0xFFFFFFD0u), k4GiB},
        {"aiff_declared", aiff(0xFFFFFFD0u), k4GiB},
        {"wav_declared_u8", wav(0xFFFFFFF4u, 0xFFFFFFD0u, true), k4GiB},
        {"written_zeros_wav", wav(0xFFFFFFFFu, 0xFFFFFFFFu), 1'000'000'000ull, true},
    };
    if (only == "--library") {
        std::vector<Slow> slow;
        for (const Case& c : cases)
            for (const char* name : {"rf64_sparse", "bw64_sparse", "rf64_claiming", "wav_declared",
                                     "aiff_declared", "wav_declared_u8"})
                if (std::string(c.name) == name)
                    slow.push_back({c.name, c.head, c.length});
        return run_library(dir, slow);
    }
    int status = 0;
    if (only == "sparse") {
        status = run_sparse_copies(dir);
        fs::remove_all(dir);
        return status;
    }
    for (const Case& c : cases) {
        if (!only.empty() && only != c.name)
            continue;
        const fs::path path = dir / (std::string(c.name) + (c.head[0] == 'F' ? ".aiff" : ".wav"));
        if (!write_file(path, c.head, c.length ? c.length : c.head.size() + zeros, c.written)) {
            std::perror("write");
            status = 1;
            break;
        }
        run_file(c.name, path);
        fs::remove(path);
    }
    if (only.empty() && status == 0)
        status = run_sparse_copies(dir);
    fs::remove_all(dir);
    return status;
}
