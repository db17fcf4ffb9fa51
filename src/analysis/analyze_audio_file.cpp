/*
 * Runs one decoding loop over a file and hands the counted frames of each buffer to the block
 * stream, the loudness meter and the peak collector. The stream drops out once it is settled,
 * while the other two go on to the last frame. After the loop the total length is fixed first,
 * since the stream's last step needs it, and then the results are gathered into one record. A
 * failed open or read ends the call with the decoder's error.
 */
#include "analysis/analyze_audio_file.hpp"

#include <algorithm>
#include <cmath>

#include "analysis/analysis_stream.hpp"
#include "analysis/loudness_meter.hpp"
#include "analysis/waveform_peaks.hpp"
#include "base/saturating.hpp"
#include "decode/audio_decoder.hpp"

namespace vesk::analysis {

namespace {

// 1200 seconds at 44,100 Hz make 52,920,000 frames.
std::uint64_t quick_limit_frames(std::uint32_t rate) {
    return base::saturating_cast<std::uint64_t>(kQuickLimitSeconds * rate);
}

}  // namespace

base::Result<AnalysisResult> analyze_audio_file(const std::filesystem::path& path, bool need_key,
                                                bool full_analysis) {
    VESK_TRY_ASSIGN(decode::AudioDecoder decoder, decode::open_decoder(path));
    const decode::AudioFormat& format = decoder.format();
    const std::optional<std::uint64_t> track_frames = format.track_frames;

    AnalysisResult result;
    if (format.bits_per_sample)
        result.bit_depth = base::saturating_cast<std::uint16_t>(*format.bits_per_sample);
    std::uint32_t rate = format.sample_rate;
    std::uint32_t channels = std::max<std::uint32_t>(format.channels, 1);

    AnalysisStream stream = make_analysis_stream(need_key, full_analysis);
    LoudnessMeter loudness;
    PeakCollector peaks(peak_entry_frames(track_frames));
    std::uint64_t decoded = 0;

    for (;;) {
        VESK_TRY_ASSIGN(auto buffer, decoder.next());
        if (!buffer)
            break;
        rate = buffer->sample_rate;
        channels = std::max<std::uint32_t>(buffer->channels, 1);
        std::uint64_t n = buffer->frames;
        std::uint64_t limit = 0;
        if (!full_analysis) {
            limit = quick_limit_frames(rate);
            // Cuts the buffer that crosses the limit: at 8 kHz, with 9,598,000 of 9,600,000 frames
            // decoded, 2000 are kept. The comparison keeps the unsigned difference from wrapping
            // when a lower rate moves the limit below what is already decoded.
            n = std::min(n, limit > decoded ? limit - decoded : 0);
        }
        if (n > 0) {
            const auto frames = static_cast<std::size_t>(n);
            if (wants_samples(stream))
                feed_blocks(stream, buffer->samples, frames, channels, rate, track_frames);
            loudness.add(buffer->samples, frames, channels, rate);
            peaks.add(buffer->samples, frames, channels);
            decoded += n;
        }
        if (!full_analysis && decoded >= limit)
            break;
    }
    if (decoded == 0)
        return base::fail("no audio frames");

    // A file decoded to its end lasts what its decoder delivered: a declared length can
    // count frames the decoder trims (an MP3's encoder delay and padding, announced in its
    // header). Only a decode cut at the quick limit keeps the declared length.
    const bool to_the_end = full_analysis || decoded < quick_limit_frames(rate);
    // A cut file with 12,000,000 declared and 9,600,000 decoded frames keeps 12,000,000.
    const std::uint64_t total =
        to_the_end ? decoded : (track_frames ? std::max(*track_frames, decoded) : decoded);
    finish_stream(stream, need_key, rate, total);
    peaks.finish();

    result.peaks = waveform_peaks(peaks.entries(), peaks.peak());
    // Silence leaves the field empty, as log10(0) would be minus infinity.
    if (peaks.peak() > 0)
        result.peak_db = 20.0 * std::log10(static_cast<double>(peaks.peak()));
    result.loudness_lufs = loudness.integrated();
    // These may be moved out only after finish_stream, which can still fill them.
    result.features = std::move(stream.first_features);
    result.tempo = std::move(stream.tempo);
    result.duration_s = static_cast<double>(total) / static_cast<double>(rate);
    result.sample_rate = rate;
    result.channels = base::saturating_cast<std::uint16_t>(channels);
    result.streaming_key = stream.streaming_key;
    result.summed_key = summed_key(stream);
    return result;
}

}  // namespace vesk::analysis
