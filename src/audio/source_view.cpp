/*
 * Finds where a voice's frames come from and which of them can be read now, then copies them out
 * as interleaved stereo. source_view chooses between the processed region, the decoded file as it
 * is and the file seen through a shape, and bounds a file still decoding to [begin, ready). The
 * copying does not check those bounds, so view_readable has to be asked first. Once the decode has
 * ended, refresh_shape and audio_length go by the final length.
 */
#include "audio/source_view.hpp"

#include <algorithm>
#include <mutex>

namespace vesk::audio {

SourceView source_view(const dsp::ProcessedRegion& region, const DecodedAudio* source,
                       std::uint64_t at, std::uint64_t reach,
                       const dsp::RegionShape* shape) noexcept {
    if (!source)
        return {region.samples.data(), region.frames, 0, region.frames, true};
    const Availability a = availability(*source);
    const float* data = frame_data(*source);
    if (!shape) {
        if (a.complete)
            return {data, a.frames, 0, a.frames, true};
        const ReadableRun run = readable_run(*source, at, reach);
        return {data, region.frames, run.begin, run.end, false};
    }
    const std::uint64_t len = shape->frames;
    if (a.complete)
        return {data, len, 0, len, true, shape, a.frames};
    // In frames of the region: the run that holds the frames read ...
    const std::uint64_t start = shape->start;
    const ReadableRun run = readable_run(*source, start + at, reach);
    // From frames of the file to frames of the region, without wrapping below zero: with start
    // 1000 and len 500, a run [900, 1300) gives begin 0 and ready 300.
    std::uint64_t begin = run.begin > start ? run.begin - start : 0;
    std::uint64_t ready = run.end > start ? std::min(run.end - start, len) : 0;
    // The run misses the frame asked for, so the view is made empty at that frame.
    if (ready <= at || begin > at)
        begin = ready = at;
    // ... up to where a crossfade reads frames outside the region that are not there.
    const std::uint64_t x = shape->blend_frames;
    const std::uint64_t hi_all = std::min(at + reach, len);
    // The last x frames also read the x frames before start. With start 1000, len 500, x 100, at
    // 380 and reach 40, region frames 400 to 420 need file frames 900 to 920; if those are
    // missing, ready stops at 400.
    if (shape->blend == dsp::RegionShape::Blend::Tail && hi_all > len - x) {
        const std::uint64_t lo = std::max(at, len - x);
        const std::uint64_t from = start - x + (lo - (len - x));
        if (!frames_readable(*source, from, from + (hi_all - lo)))
            ready = std::min(ready, lo);
    } else if (shape->blend == dsp::RegionShape::Blend::Head && at < x) {
        // The first x frames also read from the shape's end on. Here the blend already covers the
        // frame at `at`, so a missing partner leaves nothing readable.
        const std::uint64_t hi = std::min(hi_all, x);
        if (!frames_readable(*source, shape->end + at, shape->end + hi))
            ready = std::min(ready, at);
    }
    return {data, len, begin, ready, false, shape, allocated_frames(*source)};
}

std::uint64_t read_source_frames(const SourceView& view, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept {
    const std::uint64_t frames = view.frames;
    const float* s = view.samples;
    if (view.shape) {
        for (std::size_t i = 0; i < n; ++i, ++p) {
            if (looping && frames > 0 && p >= frames)
                p %= frames;
            if (p < frames) {
                dsp::shaped_frame(*view.shape, s, view.available, p, out + 2 * i);
            } else {
                out[2 * i] = 0.0f;
                out[2 * i + 1] = 0.0f;
            }
        }
        return p;
    }
    // A looping read of zero frames skips this branch, which would divide by zero, and gets
    // silence below.
    if (looping && frames > 0) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p >= frames)
                p %= frames;
            out[2 * i] = s[2 * p];
            out[2 * i + 1] = s[2 * p + 1];
            ++p;
        }
        // May equal frames when the loop's last frame was just copied; the next looping call wraps
        // it.
        return p;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p < frames) {
            out[2 * i] = s[2 * p];
            out[2 * i + 1] = s[2 * p + 1];
        } else {
            out[2 * i] = 0.0f;
            out[2 * i + 1] = 0.0f;
        }
        ++p;
    }
    return p;
}

std::uint64_t read_source_frames(const dsp::ProcessedRegion& region, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept {
    return read_source_frames(source_view(region, nullptr), p, n, looping, out);
}

void refresh_shape(VoiceAudio& audio, const records::ProcessParams& params) noexcept {
    if (!audio.shape || !audio.source)
        return;
    const Availability a = availability(*audio.source);
    // Storing the length below makes later calls leave the shape alone.
    if (a.complete && a.frames != audio.shape_source_frames) {
        audio.shape = dsp::region_shape(a.frames, audio.source->sample_rate, params);
        audio.shape_source_frames = a.frames;
    }
}

double audio_length(const VoiceAudio& audio) noexcept {
    if (audio.shape)
        return static_cast<double>(audio.shape->frames);
    // While the file decodes, the region's length is used, the same one source_view gives an
    // unshaped view, so both wrap at the same frame.
    if (audio.source) {
        const Availability a = availability(*audio.source);
        if (a.complete)
            return static_cast<double>(a.frames);
    }
    return audio.region ? static_cast<double>(audio.region->frames) : 0.0;
}

bool view_readable(const VoiceAudio& audio, std::uint64_t from, std::size_t n) {
    if (!audio.source || !audio.source->progress || !audio.region)  // decoded in one piece
        return true;
    if (audio.source->progress->done.load(std::memory_order_acquire))
        return true;
    const dsp::RegionShape* shape = audio.shape ? &*audio.shape : nullptr;
    const SourceView view = source_view(*audio.region, audio.source.get(), from, n, shape);
    // A run over the end needs only the frames that exist: from 490, 20 frames of 500 ask for
    // ready at 500, not 510.
    return view.complete
           || (view.begin <= from && view.ready >= std::min<std::uint64_t>(from + n, view.frames));
}

}  // namespace vesk::audio
