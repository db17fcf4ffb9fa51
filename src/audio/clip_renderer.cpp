#include "audio/clip_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <new>
#include <stdexcept>

#include "audio/failure_text.hpp"
#include "base/spawn.hpp"
#include "midi_audio/clip_buffer.hpp"
#include "midi_audio/clip_render.hpp"

namespace vesk::audio {

// A clip being rendered: its render, its buffer and which of its chunks are there.
struct ClipRenderer::Work {
    std::unique_ptr<midi_audio::ClipRender> render;
    std::shared_ptr<DecodedAudio> audio;
    std::vector<bool> rendered;    // per kChunkFrames
    std::uint64_t next = 0;        // the chunk to render next, unless a seek asks otherwise
    std::uint64_t from_start = 0;  // chunks rendered from the first on
};

ClipRenderer::ClipRenderer(base::Sender<ClipRendered> done, std::function<void()> before_render,
                           std::function<void()> before_piece)
    : done_(std::move(done)),
      before_render_(std::move(before_render)),
      before_piece_(std::move(before_piece)) {}

base::Result<std::unique_ptr<ClipRenderer>> ClipRenderer::start(
    base::Sender<ClipRendered> done, std::function<void()> before_render,
    std::function<void()> before_piece) {
    std::unique_ptr<ClipRenderer> r(
        new ClipRenderer(std::move(done), std::move(before_render), std::move(before_piece)));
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

// Sets the clip up and renders its first piece, where the play starts; the engine gets
// it then. No work when nothing more is to be rendered: an error was sent, or the clip
// is complete (its audio then comes back alone).
std::pair<std::unique_ptr<ClipRenderer::Work>, std::shared_ptr<DecodedAudio>> ClipRenderer::begin(
    ClipJob job) {
    if (before_render_)
        before_render_();
    ClipRendered out;
    out.serial = job.serial;
    std::unique_ptr<Work> work;
    try {
        work = std::make_unique<Work>();
        work->render = std::make_unique<midi_audio::ClipRender>(job.source, job.rate);
        const std::uint64_t frames = work->render->frames();
        const std::uint64_t chunks = (frames + kChunkFrames - 1) / kChunkFrames;
        auto audio = std::make_shared<DecodedAudio>();
        audio->sample_rate = job.rate;
        audio->filled = midi_audio::clip_buffer(static_cast<std::size_t>(2 * frames));
        audio->filled_frames = frames;
        audio->progress = std::make_shared<DecodeProgress>(chunks);
        work->audio = audio;
        work->rendered.assign(static_cast<std::size_t>(chunks), false);
        work->next = std::min(job.first_frame / kChunkFrames, chunks - 1);
        // The clip's own frames: the ringing past its end, when there is any, is known
        // once all of it is rendered (the voice then reads the final length).
        dsp::ProcessedRegion region;
        region.frames = work->render->clip_frames();
        region.sample_rate = job.rate;
        region.end_frame = region.frames;
        out.region = std::make_shared<const dsp::ProcessedRegion>(std::move(region));
        out.audio = audio;
    } catch (const std::exception& e) {
        out.error = failure_text(e);
    }
    if (!out.error.empty()) {
        (void)done_.send(std::move(out));
        return {};
    }
    // A short clip renders whole: about as quick as its first piece would.
    const bool whole = static_cast<double>(work->render->clip_frames())
                       <= kRenderWholeUpToSeconds * static_cast<double>(job.rate);
    const bool complete =
        step(*work, whole ? work->rendered.size() : kFirstPieceFrames / kChunkFrames);
    (void)done_.send(std::move(out));
    if (complete)
        return {nullptr, std::move(work->audio)};
    return {std::move(work), nullptr};
}

bool ClipRenderer::step(Work& w, std::uint64_t piece_chunks) {
    const std::uint64_t chunks = w.rendered.size();
    DecodeProgress& progress = *w.audio->progress;
    // A seek ahead of what is rendered moves the render there.
    const std::uint64_t wanted = progress.wanted.exchange(kNoRequest, std::memory_order_relaxed);
    if (wanted != kNoRequest && wanted / kChunkFrames < chunks
        && !w.rendered[wanted / kChunkFrames])
        w.next = wanted / kChunkFrames;
    if (w.next >= chunks || w.rendered[w.next])
        w.next = w.from_start;  // on from the first chunk not rendered yet
    // A piece: the chunks from `next` on that are not there yet.
    const std::uint64_t most = std::max<std::uint64_t>(piece_chunks, 1);
    std::uint64_t end = w.next;
    while (end < chunks && end - w.next < most && !w.rendered[end])
        ++end;
    const std::uint64_t frames = w.render->frames();
    w.render->render(w.audio->filled.get(), w.next * kChunkFrames,
                     std::min(end * kChunkFrames, frames));
    for (std::uint64_t c = w.next; c < end; ++c)
        w.rendered[c] = true;
    const std::uint64_t begun = w.next;
    w.next = end;
    while (w.from_start < chunks && w.rendered[w.from_start])
        ++w.from_start;
    if (w.from_start == chunks) {
        publish_frames(progress, w.render->length());
        finish_decode(progress, true);
        return true;
    }
    // Until the end, frames are readable up to the clip's own end only: a voice there
    // waits for the final length rather than ending.
    const std::uint64_t clip = w.render->clip_frames();
    if (begun < w.from_start)
        publish_frames(progress, std::min(w.from_start * kChunkFrames, clip));
    for (std::uint64_t c = std::max(begun, w.from_start); c < end && (c + 1) * kChunkFrames <= clip;
         ++c)
        publish_chunk(progress, c);
    return false;
}

void ClipRenderer::run() {
    std::vector<std::shared_ptr<const void>> released;
    std::vector<std::unique_ptr<Work>> works;  // newest first
    // Rendered clips still played: this thread holds them too, and frees each once the
    // engine is done with it, so that tens of megabytes are never freed on its thread.
    std::vector<std::shared_ptr<DecodedAudio>> kept;
    const auto unread = [](const std::shared_ptr<DecodedAudio>& a) {
        return a.use_count() == 1;
    };
    for (;;) {
        std::optional<ClipJob> next;
        bool stop = false;
        {
            std::unique_lock lock(mu_);
            const auto woken = [&] {
                return stop_ || next_ || !released_.empty();
            };
            if (works.empty() && kept.empty())
                wake_.wait(lock, woken);
            else if (works.empty())
                wake_.wait_for(lock, std::chrono::seconds(1), woken);
            std::swap(released, released_);
            stop = stop_;
            if (!stop)
                std::swap(next, next_);
        }
        released.clear();  // freed outside the lock
        // A clip nobody plays any more is not rendered on (this thread holds the last
        // reference, so none can be taken anew).
        std::erase_if(works, [&](const std::unique_ptr<Work>& w) { return unread(w->audio); });
        std::erase_if(kept, unread);
        if (stop) {
            for (auto& w : works)
                finish_decode(*w->audio->progress, false);
            return;
        }
        if (next) {
            auto [w, audio] = begin(std::move(*next));
            if (w)
                works.insert(works.begin(), std::move(w));
            else if (audio)
                kept.push_back(std::move(audio));
            continue;
        }
        if (works.empty())
            continue;
        if (before_piece_)
            before_piece_();
        if (step(*works.front(), kPieceFrames / kChunkFrames)) {
            kept.push_back(std::move(works.front()->audio));
            works.erase(works.begin());
        }
    }
}

}  // namespace vesk::audio
