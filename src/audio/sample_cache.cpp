#include "audio/sample_cache.hpp"

#include <sys/stat.h>

#include "audio/background_decode.hpp"
#include "dsp/loaded_audio.hpp"

namespace vesk::audio {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStamp s;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000
                    + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return s;
}

std::optional<std::uint32_t> SampleCache::front_rate() const {
    if (entries_.empty())
        return std::nullopt;
    return entries_.front().audio->sample_rate;
}

SampleCache::~SampleCache() {
    cancel_decode();
}

void SampleCache::cancel_decode() {
    if (decoding_ && !decoding_->done.load(std::memory_order_acquire))
        decoding_->cancel.store(true, std::memory_order_relaxed);
    if (decoder_.joinable())
        decoder_.join();
    decoding_.reset();
}

base::Result<std::shared_ptr<const DecodedAudio>> SampleCache::load(
    const std::filesystem::path& path, std::uint32_t rate, Wait wait, std::uint64_t first) {
    const auto stamp = file_stamp(path);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->path != path || it->stamp != stamp)
            continue;
        Entry hit = std::move(*it);
        entries_.erase(it);
        if (const auto& p = hit.audio->progress) {
            if (wait == Wait::Whole)
                (void)whole_samples(*hit.audio);
            if (p->done.load(std::memory_order_acquire) && !p->exact.load()) {
                // Cut short: a cancelled decode starts again; one that lost frames is
                // decoded in one piece.
                return decode(path, stamp, rate,
                              wait == Wait::Early && p->cancel.load(std::memory_order_relaxed),
                              first);
            }
        }
        if (wait == Wait::Whole && hit.audio->progress) {
            // Kept as the plain buffer that whole-file users read.
            auto whole = std::make_shared<DecodedAudio>();
            const auto frames = whole_samples(*hit.audio);
            whole->samples.assign(frames.begin(), frames.end());
            whole->sample_rate = hit.audio->sample_rate;
            hit.audio = std::move(whole);
        }
        auto audio = hit.audio;
        entries_.push_front(std::move(hit));
        return audio;
    }
    return decode(path, stamp, rate, wait == Wait::Early, first);
}

base::Result<std::shared_ptr<const DecodedAudio>> SampleCache::decode(
    const std::filesystem::path& path, std::optional<FileStamp> stamp, std::uint32_t rate,
    bool early, std::uint64_t first) {
    if (early) {
        auto started = start_background_decode(path, rate, first);
        if (!started)
            return base::fail(started.error());
        if (*started) {
            // A running decode gives way to this file (not to one that failed to open:
            // what plays now would end early).
            cancel_decode();
            ++decodes_;
            decoding_ = (*started)->audio->progress;
            decoder_ = std::move((*started)->thread);
            insert(path, stamp, (*started)->audio);
            return std::move((*started)->audio);
        }
    }
    auto loaded = dsp::load_audio_resampled(path, true, rate);
    if (!loaded)
        return base::fail(loaded.error());
    ++decodes_;
    auto audio = std::make_shared<DecodedAudio>();
    audio->samples = std::move(loaded->samples);
    audio->sample_rate = rate;
    insert(path, stamp, audio);
    return std::shared_ptr<const DecodedAudio>(std::move(audio));
}

void SampleCache::insert(std::filesystem::path path, std::optional<FileStamp> stamp,
                         std::shared_ptr<const DecodedAudio> audio) {
    entries_.push_front({std::move(path), stamp, std::move(audio)});
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        total += 8 * allocated_frames(*entries_[i].audio);
        if (i > 0 && total > kBudgetBytes) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i), entries_.end());
            break;
        }
    }
}

}  // namespace vesk::audio
