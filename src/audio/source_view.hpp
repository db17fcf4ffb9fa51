#pragma once
// audio/source_view.hpp: the frames a voice reads, from its processed region or from the
// decoded file itself while it still decodes (only what the decode has published), and
// the copying of runs of them, looping or not. Real-time safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/decoded_audio.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/region_shape.hpp"

namespace vesk::audio {

// What a voice reads: `region`, or with `source` the decoded file itself (shared with
// the cache, read-only) through `shape` (none: the file as it is), `region` then giving
// only the bounds.
struct VoiceAudio {
    std::shared_ptr<const dsp::ProcessedRegion> region;
    std::shared_ptr<const DecodedAudio> source;
    std::optional<dsp::RegionShape> shape;
    std::uint64_t shape_source_frames = 0;  // the source length `shape` was taken for
};

// The frames a voice reads: all of its region's, or what its decoding source has
// published so far (`complete` false) around its read position, of a length of `frames`.
struct SourceView {
    const float* samples = nullptr;
    std::uint64_t frames = 0;  // the length; with `complete` false, the declared one
    std::uint64_t begin = 0;   // frames [begin, ready) are readable now
    std::uint64_t ready = 0;
    bool complete = true;
    // Frames of the region made from the source's frames through this, of which those
    // below `available` are read.
    const dsp::RegionShape* shape = nullptr;
    std::uint64_t available = 0;
};

// The view from frame `at` on (of the region), looked at `reach` frames ahead.
SourceView source_view(const dsp::ProcessedRegion& region, const DecodedAudio* source,
                       std::uint64_t at = 0, std::uint64_t reach = 0,
                       const dsp::RegionShape* shape = nullptr) noexcept;

// One sample of frame k (< view.frames) of the view.
inline float view_sample(const SourceView& view, std::uint64_t k, unsigned channel) noexcept {
    if (!view.shape)
        return view.samples[2 * k + channel];
    float out[2];
    dsp::shaped_frame(*view.shape, view.samples, view.available, k, out);
    return out[channel];
}

// Copies n frames from frame p of the view (the caller keeps [p, p + n) within
// [begin, ready) while the view is not complete): wrapping modulo the frame count when looping,
// else zeros past the end. Returns the frame after the last.
std::uint64_t read_source_frames(const SourceView& view, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept;

// Copies n frames from frame p of the region into `out` (2n values): wrapping modulo the
// frame count when looping, else zeros past the end. Returns the frame after the last.
std::uint64_t read_source_frames(const dsp::ProcessedRegion& region, std::uint64_t p, std::size_t n,
                                 bool looping, float* out) noexcept;

// A shaped read whose source has ended at another length than the declared one takes
// its region, gain and fades from the final length.
void refresh_shape(VoiceAudio& audio, const records::ProcessParams& params) noexcept;

// The frame count the audio has, as a looping read wraps at: the shape's, the decoded
// length once the decode has ended, else the region's.
double audio_length(const VoiceAudio& audio) noexcept;

// Whether frames [from, from + n) of the audio are readable now, or its decode has ended
// (always when it is no decoding file). Never waits.
bool view_readable(const VoiceAudio& audio, std::uint64_t from, std::size_t n);

}  // namespace vesk::audio
