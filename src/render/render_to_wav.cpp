/*
 * Decodes a source file, runs it through the two dsp stages and hands the result to the WAV
 * writer. Both writing functions finish render_audio before they touch the disk, so a failed or
 * stopped render leaves neither a file nor a new folder. They differ in who settles the file name:
 * the caller, or the writer.
 */
#include "render/render_to_wav.hpp"

#include <system_error>
#include <utility>

#include "dsp/loaded_audio.hpp"
#include "dsp/processed_region.hpp"
#include "dsp/rate_pitch.hpp"
#include "render/wav_writer.hpp"

namespace vesk::render {

namespace fs = std::filesystem;

double RenderedAudio::seconds() const {
    // Mono audio is held as two values a frame too, so 176400 values at 44100 Hz are 88200 frames,
    // 2 seconds.
    return sample_rate == 0
               ? 0.0
               : static_cast<double>(samples.size()) * 0.5 / static_cast<double>(sample_rate);
}

base::Result<RenderedAudio> render_audio(const fs::path& source,
                                         const records::ProcessParams& params,
                                         const dsp::RenderStop& stop) {
    VESK_TRY_ASSIGN(dsp::LoadedAudio loaded, dsp::load_audio_resampled(source, false, 0));
    // Loading does not take `stop`, so a request made meanwhile is caught here, before the costly
    // stages; resample_and_stretch is handed it below.
    if (stop.requested())
        return base::fail(stop.reason());
    const std::uint32_t rate = loaded.sample_rate;
    const bool mono = loaded.channels == 1;
    dsp::ProcessedRegion region = dsp::apply_fades_and_gain(loaded.samples, rate, params);
    loaded.samples = {};  // the region is a copy; one buffer less held
    VESK_TRY_ASSIGN(std::vector<float> samples,
                    dsp::resample_and_stretch(std::move(region), params, stop));
    return RenderedAudio{std::move(samples), rate, mono};
}

base::Result<double> render_to_wav(const fs::path& source, const records::ProcessParams& params,
                                   const fs::path& target, const dsp::RenderStop& stop) {
    VESK_TRY_ASSIGN(RenderedAudio audio, render_audio(source, params, stop));
    std::error_code ec;
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    // `ec` stays clear when the target has no parent path or its folder is already there.
    if (ec)
        return base::fail(ec.message());
    VESK_TRY(write_wav_file(target, audio.samples, audio.sample_rate, audio.mono));
    return audio.seconds();
}

base::Result<fs::path> render_to_wav_in(const fs::path& source,
                                        const records::ProcessParams& params, const fs::path& dir,
                                        const std::string& name, const dsp::RenderStop& stop) {
    VESK_TRY_ASSIGN(RenderedAudio audio, render_audio(source, params, stop));
    return write_wav_file_in(dir, name, WavContent{audio.samples, audio.sample_rate, audio.mono});
}

}  // namespace vesk::render
