#include "audio/clip_renderer.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "audio/engine_state.hpp"
#include "base/spawn.hpp"

namespace vesk::audio {

ClipRenderer::ClipRenderer(base::Sender<ClipRendered> done, std::function<void()> before_render)
    : done_(std::move(done)), before_render_(std::move(before_render)) {}

base::Result<std::unique_ptr<ClipRenderer>> ClipRenderer::start(
    base::Sender<ClipRendered> done, std::function<void()> before_render) {
    std::unique_ptr<ClipRenderer> r(new ClipRenderer(std::move(done), std::move(before_render)));
    ClipRenderer* raw = r.get();
    VESK_TRY_ASSIGN(r->thread_, base::spawn_named("vesk-midi-audio", [raw] { raw->run(); }));
    return r;
}

ClipRenderer::~ClipRenderer() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        next_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void ClipRenderer::submit(ClipJob job) {
    {
        std::lock_guard lock(mu_);
        next_ = std::move(job);
    }
    wake_.notify_all();
}

void ClipRenderer::release(std::shared_ptr<const void> owned) {
    if (!owned)
        return;
    {
        std::lock_guard lock(mu_);
        released_.push_back(std::move(owned));
    }
    wake_.notify_all();
}

void ClipRenderer::run() {
    std::vector<std::shared_ptr<const void>> released;
    for (;;) {
        std::optional<ClipJob> next;
        bool stop = false;
        {
            std::unique_lock lock(mu_);
            wake_.wait(lock, [&] { return stop_ || next_ || !released_.empty(); });
            std::swap(released, released_);
            stop = stop_;
            if (!stop)
                std::swap(next, next_);
        }
        released.clear();  // freed outside the lock
        if (stop)
            return;
        if (!next)
            continue;
        ClipJob& job = *next;
        if (before_render_)
            before_render_();
        ClipRendered out;
        out.serial = job.serial;
        try {
            auto clip = midi_audio::render_midi_clip_audio(job.source, job.rate);
            auto audio = std::make_shared<DecodedAudio>();
            audio->sample_rate = clip.sample_rate;
            if (leaves_file_as_is(job.params)) {
                // The clip is the region: moved, not copied (a copy of minutes of audio
                // costs as much as the render, mostly in first touches of new memory).
                dsp::ProcessedRegion region;
                region.frames = clip.samples.size() / 2;
                region.sample_rate = clip.sample_rate;
                region.end_frame = region.frames;
                region.samples = std::move(clip.samples);
                out.region = std::make_shared<const dsp::ProcessedRegion>(std::move(region));
            } else {
                audio->samples = std::move(clip.samples);
                out.region = std::make_shared<const dsp::ProcessedRegion>(
                    dsp::apply_fades_and_gain(audio->samples, audio->sample_rate, job.params));
            }
            out.audio = std::move(audio);
        } catch (const std::bad_alloc&) {
            out.error = "not enough memory";
        } catch (const std::length_error&) {
            out.error = "not enough memory";
        } catch (const std::exception& e) {
            out.error = e.what();
        }
        (void)done_.send(std::move(out));
    }
}

}  // namespace vesk::audio
