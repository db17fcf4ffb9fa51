/*
 * Turns a finished holding file into a trimmed WAV in the takes folder and a row in the library.
 * land_take reads the file twice through one reader: first to collect one peak per frame and find
 * where the sound starts and ends, then in write_landed to copy that range with fades. The holding
 * file is removed only once the new file has its final name, or when nothing but silence was
 * found. Failures before that point leave it in place, and the user hears of them through a
 * notice.
 */
#include "capture/take_landing.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/json/writer.hpp"
#include "capture/take_events.hpp"
#include "capture/take_names.hpp"
#include "capture/take_wav.hpp"
#include "db/settings.hpp"
#include "indexer/import_take.hpp"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;

// Counted in samples, not frames; land_take rounds it down to whole frames.
constexpr std::size_t kBlockSamples = 1 << 16;

// All four values are in frames of the holding file. A fade of 0 means that edge is left as it is.
struct Trim {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
    std::uint64_t fade_in = 0;
    std::uint64_t fade_out = 0;
};

// The product is rounded to float and then cut to a whole number, so a short time at a low rate
// can give 0 frames.
std::uint64_t frames_of(double seconds, std::uint32_t rate) {
    return static_cast<std::uint64_t>(static_cast<float>(seconds) * static_cast<float>(rate));
}

// The 20th-percentile peak of 5 ms blocks: the floor of a take found at start-up.
float floor_of(const std::vector<float>& peaks, std::uint32_t rate) {
    if (peaks.empty())
        return 0;
    // At least one frame per block, since a step of 0 would keep the loop below from ending.
    const std::size_t block = std::max<std::size_t>(1, frames_of(0.005, rate));
    std::vector<float> blocks;
    blocks.reserve(peaks.size() / block + 1);
    for (std::size_t i = 0; i < peaks.size(); i += block) {
        const std::size_t end = std::min(peaks.size(), i + block);
        blocks.push_back(*std::max_element(peaks.begin() + static_cast<long>(i),
                                           peaks.begin() + static_cast<long>(end)));
    }
    // With 10 blocks the index is 2, the third smallest peak. nth_element puts just that one in
    // its sorted place, which is enough here.
    const std::size_t index = blocks.size() / 5;
    std::nth_element(blocks.begin(), blocks.begin() + static_cast<long>(index), blocks.end());
    return blocks[index];
}

void notice(const FinishedTake& take, std::string message,
            std::optional<std::string> settings = std::nullopt) {
    emit_take_notice(take.context.emit,
                     TakeNotice{std::move(message), NoticeTone::kError, std::move(settings)});
}

// Touches no file, so the holding file stays for a later recovery.
void finish_failed(const FinishedTake& take, const std::string& error) {
    notice(take, "Couldn't finish the take: " + error);
}

// Takes over the reader so the holding file is no longer held open by it when it is deleted. A
// failed delete is ignored, and the notice is sent either way.
void silence(const FinishedTake& take, std::unique_ptr<WavReader> reader) {
    reader.reset();
    std::error_code ec;
    fs::remove(take.path, ec);
    if (take.system_or_app)
        notice(take,
               "Only silence came through from " + take.label + ". Some apps block recording.");
    else
        notice(take,
               "Only silence came through from " + take.label
                   + ". Check that Brimloft Rururazer may use it.",
               "microphone");
}

// Writes frames [trim.start, trim.end) of `reader` into a new file at `path`.
base::Result<> write_landed(WavReader& reader, const fs::path& path, const Trim& trim,
                            WavSampleFormat format) {
    const std::uint16_t c = reader.channels();
    VESK_TRY_ASSIGN(auto writer, WavWriter::create(path, c, reader.rate(), format));
    // The scan for peaks has left the reader at the end of the data, and a repeated attempt leaves
    // it wherever the last copy stopped, so each copy must seek first.
    VESK_TRY(reader.seek_frame(trim.start));
    const std::uint64_t n = trim.end - trim.start;
    std::vector<float> block(static_cast<std::size_t>(c) * 4096);
    std::uint64_t j = 0;
    while (j < n) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(4096, n - j)) * c;
        VESK_TRY_ASSIGN(std::size_t got, reader.read(block.data(), want));
        std::fill(block.begin() + static_cast<long>(got), block.begin() + static_cast<long>(want),
                  0.0f);  // past the end of the data counts as 0
        for (std::size_t i = 0; i < want; i += c, ++j) {
            float g = 1.0f;
            // With a fade of 2 frames the gains are 0, 0.5 and then 1.
            if (j < trim.fade_in)
                g = static_cast<float>(j) / static_cast<float>(trim.fade_in);
            // With n = 400 and a fade of 10, frame 390 has gain 10/10 and frame 399 has 1/10. In a
            // short take both fades can cover the same frame, and the smaller gain wins.
            if (trim.fade_out > 0 && j + trim.fade_out >= n)
                g = std::min(g, static_cast<float>(n - j) / static_cast<float>(trim.fade_out));
            for (std::size_t k = 0; k < c; ++k)
                VESK_TRY(writer->write_sample(block[i + k] * g));
        }
    }
    return writer->finalize();
}

}  // namespace

void land_take(FinishedTake take, bool leftover) {
    const TakeContext& context = take.context;
    std::string stem = take.path.has_filename() ? json::to_valid_utf8(take.path.stem().string())
                                                : std::string("Take");
    if (stem.empty())
        stem = "Take";
    const std::string name = clean_take_label(leftover ? stem + " (recovered)" : stem);

    std::optional<std::string> setting;
    if (context.db)
        setting = db::get_setting(*context.db, "take_format");
    // The match is exact: another spelling, an unset value, a failed lookup or no database all
    // give 24-bit.
    const WavSampleFormat format =
        setting && *setting == "float" ? WavSampleFormat::kFloat32 : WavSampleFormat::kInt24;

    auto opened = WavReader::open(take.path);
    if (!opened)
        return finish_failed(take, opened.error().message);
    std::unique_ptr<WavReader> reader = std::move(*opened);
    const std::uint16_t c = reader->channels();
    const std::uint32_t r = reader->rate();

    std::vector<float> peaks;
    peaks.reserve(static_cast<std::size_t>(reader->samples() / c));
    // Reads must hold whole frames, or channels would shift between blocks: with 3 channels the
    // block is 65535 samples.
    std::vector<float> block(kBlockSamples - kBlockSamples % c);
    for (;;) {
        auto got = reader->read(block.data(), block.size());
        if (!got)
            return finish_failed(take, got.error().message);
        if (*got == 0)
            break;
        for (std::size_t i = 0; i + c <= *got; i += c) {
            // The loudest channel stands for the frame, so sound in one channel is enough to keep
            // it. NaN samples count as silence.
            float peak = 0;
            for (std::size_t k = 0; k < c; ++k)
                if (!std::isnan(block[i + k]))
                    peak = std::max(peak, std::fabs(block[i + k]));
            peaks.push_back(peak);
        }
    }
    const std::uint64_t n = peaks.size();

    float threshold = take.threshold;
    float floor = take.floor;
    if (leftover) {
        floor = floor_of(peaks, r);
        // Four times the floor, held between 0.001 and 0.25: a floor of 0.01 gives 0.04, and a
        // silent one gives 0.001.
        threshold = std::min(0.25f, std::max(0.001f, 4.0f * floor));
    }
    if (n == 0)
        return silence(take, std::move(reader));
    // The end of the sound is judged by a lower limit than its start, so a decay is kept. With
    // threshold 0.1 and floor 0.001 the limit is 0.002. It can't exceed the threshold, so the
    // first loud frame also passes it.
    const float tail = std::min(threshold, std::max(0.0005f, 2.0f * floor));
    const auto loud =
        std::find_if(peaks.begin(), peaks.end(), [&](float p) { return p > threshold; });
    if (loud == peaks.end())
        return silence(take, std::move(reader));
    const std::uint64_t first = static_cast<std::uint64_t>(loud - peaks.begin());
    std::uint64_t last = first;
    // Walks back from the last frame down to `first` itself; `i-- > first` keeps the unsigned
    // index from wrapping.
    for (std::uint64_t i = n; i-- > first;) {
        if (peaks[i] > tail) {
            last = i;
            break;
        }
    }
    peaks = {};

    const std::uint64_t pre = frames_of(0.02, r);
    const std::uint64_t post = frames_of(0.03, r);
    Trim trim;
    // Compared before subtracting, because the unsigned difference would wrap when the sound
    // starts within the first 20 ms.
    trim.start = first < pre ? 0 : first - pre;
    trim.end = std::min(n, last + post + 1);
    // Fades are only for edges where frames were cut off. When `first` equals `pre` the take
    // starts at frame 0 and needs none.
    trim.fade_in = first > pre ? frames_of(0.002, r) : 0;
    trim.fade_out = trim.end < reader->samples() / c ? frames_of(0.01, r) : 0;

    std::error_code ec;
    fs::create_directories(context.takes_dir, ec);
    if (ec)
        return finish_failed(take, ec.message());

    fs::path final_path;
    // At most four tries, each writing the take anew under a freshly chosen name.
    for (int attempt = 0;; ++attempt) {
        final_path = base::unique_path(context.takes_dir, name + ".wav");
        if (!lies_directly_in(context.takes_dir, final_path))
            return finish_failed(take, "the take's name doesn't fit in the takes folder");
        std::string part_name = ".";
        part_name += final_path.filename().string();
        part_name += ".part";
        const fs::path part = context.takes_dir / part_name;
        fs::remove(part, ec);  // left by an earlier run that stopped mid-write
        if (auto written = write_landed(*reader, part, trim, format); !written) {
            fs::remove(part, ec);
            return finish_failed(take, written.error().message);
        }
        auto moved = base::move_no_replace(part, final_path);
        if (moved)
            break;
        fs::remove(part, ec);
        // Another file took the name meanwhile: choose again, a few times.
        if (attempt >= 3 || !fs::exists(final_path, ec))
            return finish_failed(take, moved.error().message);
    }

    // The new file is complete under its final name, so the holding file can go. A failure from
    // here on leaves the landed file in the takes folder and reports only that it couldn't be
    // added.
    reader.reset();
    fs::remove(take.path, ec);

    if (!context.indexer) {
        notice(take, "Couldn't add the take: the library isn't running");
        return;
    }
    auto id = indexer::import_take(*context.indexer, context.takes_source_id, "Takes",
                                   context.takes_dir, final_path);
    if (!id) {
        notice(take, "Couldn't add the take: " + id.error().message);
        return;
    }
    emit_take_landed(context.emit, *id, leftover);
}

}  // namespace vesk::capture
