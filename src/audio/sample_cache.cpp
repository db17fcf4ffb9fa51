/*
 * Keeps decoded audio in memory under a byte budget, newest use first, and limits how many
 * background decodes may linger. A load looks for an entry with the same path, file stamp and
 * rate; a hit moves to the front, a miss is decoded in the background or in one piece and then
 * inserted. One background decode is current at a time; one it displaces is cancelled and retired
 * until its thread has ended. One mutex guards the shared lists, while decoding, copying samples
 * and joining threads happen outside it.
 */
#include "audio/sample_cache.hpp"

#include <algorithm>

#include <sys/stat.h>

#include "audio/background_decode.hpp"
#include "dsp/loaded_audio.hpp"

namespace vesk::audio {

// Size and modification time together tell whether a file has changed since it was decoded. The
// time is joined into nanoseconds: 2 s and 5 ns give 2000000005. A failed stat gives no stamp, and
// two missing stamps compare equal in a lookup.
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
    std::lock_guard lock(mu_);
    if (entries_.empty())
        return std::nullopt;
    return entries_.front().audio->sample_rate;
}

// The swapped-out list is declared before the lock, so it is destroyed after the mutex is released
// and freeing large buffers holds up no other caller.
void SampleCache::clear() {
    std::deque<Entry> gone;
    std::lock_guard lock(mu_);
    std::swap(gone, entries_);
}

std::size_t SampleCache::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

// Counts background decodes once started and one-piece decodes once they succeed; a cache hit adds
// nothing.
std::uint64_t SampleCache::decodes() const {
    std::lock_guard lock(mu_);
    return decodes_;
}

std::size_t SampleCache::left_behind() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(
        retired_.begin(), retired_.end(),
        [](const auto& d) { return !d.progress->done.load(std::memory_order_acquire); }));
}

std::uint64_t SampleCache::left_behind_bytes() const {
    std::lock_guard lock(mu_);
    return left_behind_bytes_locked(false);
}

// A std::thread destroyed while joinable ends the program, so each one left is either joined or
// detached here. The current decode is retired first so that the same loop covers it.
SampleCache::~SampleCache() {
    if (decoding_)
        retire_locked(std::move(*decoding_));
    // A decode stuck in a read is not waited for: its thread owns what it uses.
    for (Decoding& d : retired_) {
        if (!d.thread.joinable())
            continue;
        if (d.progress->done.load(std::memory_order_acquire))
            d.thread.join();
        else
            d.thread.detach();
    }
}

// A finished decode is not cancelled: load() takes the cancel flag as a sign of a cut-short buffer
// and would decode a complete one again.
void SampleCache::retire_locked(Decoding d) {
    if (!d.progress->done.load(std::memory_order_acquire))
        cancel_decode(*d.progress);
    retired_.push_back(std::move(d));
}

// Sums the buffers of retired decodes still running. With `unkept`, those that a cache entry also
// holds are left out, because insert_locked() counts the entries itself and would otherwise count
// them twice.
std::uint64_t SampleCache::left_behind_bytes_locked(bool unkept) const {
    std::uint64_t total = 0;
    for (const Decoding& d : retired_) {
        if (d.progress->done.load(std::memory_order_acquire))
            continue;
        if (unkept && std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return e.audio->progress == d.progress;
            }))
            continue;
        total += d.bytes;
    }
    return total;
}

base::Result<void> SampleCache::admit_decode(const std::filesystem::path& folder) {
    std::vector<std::thread> ended;
    bool room = false;
    {
        std::lock_guard lock(mu_);
        // Ended decodes are swept out before counting, so they take up no places.
        ended = ended_locked();
        const std::size_t held = retired_.size() + starting_.size();
        const bool beside_held =
            std::any_of(retired_.begin(), retired_.end(),
                        [&](const Decoding& d) { return d.folder == folder; })
            || std::find(starting_.begin(), starting_.end(), folder) != starting_.end();
        // Below kMaxLeftBehind any folder may start a decode. The spare places above it go to a
        // folder with nothing retired or starting, so one stalled folder cannot use them all up.
        // The byte limit holds in both cases.
        room = (held < kMaxLeftBehind || (!beside_held && held < kMaxLeftBehind + kSpareLeftBehind))
               && left_behind_bytes_locked(false) < kBudgetBytes;
        // The place is taken under the same lock as the count, so two loads starting together
        // cannot both claim the last one.
        if (room)
            starting_.push_back(folder);
    }
    for (std::thread& t : ended)
        t.join();
    if (!room)
        return base::fail(
            "files that stopped answering are still being read; try again once their drive "
            "answers");
    return {};
}

// Moves the threads out before their records are erased. The caller must join them, after letting
// go of the mutex.
std::vector<std::thread> SampleCache::ended_locked() {
    std::vector<std::thread> ended;
    std::erase_if(retired_, [&](Decoding& d) {
        if (!d.progress->done.load(std::memory_order_acquire))
            return false;
        if (d.thread.joinable())
            ended.push_back(std::move(d.thread));
        return true;
    });
    return ended;
}

base::Result<std::shared_ptr<const DecodedAudio>> SampleCache::load(
    const std::filesystem::path& path, std::uint32_t rate, Wait wait, std::uint64_t first,
    std::uint64_t generation) {
    const auto stamp = file_stamp(path);
    std::optional<Entry> hit;
    {
        std::lock_guard lock(mu_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->path != path || it->stamp != stamp || it->audio->sample_rate != rate)
                continue;
            // The entry leaves the list while it is worked on without the lock. If it proves
            // unusable it is simply not put back, and the new decode inserts its own.
            hit = std::move(*it);
            entries_.erase(it);
            break;
        }
    }
    if (!hit)
        return decode(path, stamp, rate, wait == Wait::Early, first, generation);
    if (const auto& p = hit->audio->progress) {
        if (wait == Wait::Whole)
            (void)whole_samples(*hit->audio);
        const bool cancelled = p->cancel.load(std::memory_order_relaxed);
        if (cancelled || (p->done.load(std::memory_order_acquire) && !p->exact.load())) {
            // Cut short (or about to be: a cancelled decode may still be running): a
            // cancelled decode starts again; one that lost frames is decoded in one piece.
            return decode(path, stamp, rate, wait == Wait::Early && cancelled, first, generation);
        }
    }
    if (wait == Wait::Whole && hit->audio->progress) {
        // Kept as the plain buffer that whole-file users read.
        auto whole = std::make_shared<DecodedAudio>();
        const auto frames = whole_samples(*hit->audio);
        whole->samples.assign(frames.begin(), frames.end());
        whole->sample_rate = hit->audio->sample_rate;
        // The replacement has no progress, so later loads of this entry skip the checks above.
        hit->audio = std::move(whole);
    }
    auto audio = hit->audio;
    std::lock_guard lock(mu_);
    entries_.push_front(std::move(*hit));
    return audio;
}

base::Result<std::shared_ptr<const DecodedAudio>> SampleCache::decode(
    const std::filesystem::path& path, std::optional<FileStamp> stamp, std::uint32_t rate,
    bool early, std::uint64_t first, std::uint64_t generation) {
    if (early) {
        bool admitted = false;
        auto started = start_background_decode(path, rate, first, [&]() -> base::Result<void> {
            VESK_TRY(admit_decode(path.parent_path()));
            admitted = true;
            return {};
        });
        // Admitted, it started: it is kept below, where its place is given back.
        if (!started)
            return base::fail(started.error());
        if (*started) {
            std::vector<std::thread> ended;
            {
                // Only the newest load's decode runs on (not one that failed to open: what
                // plays now would end early). The threads of those it ended are joined once
                // they have, never waited for here.
                std::lock_guard lock(mu_);
                // Removes a single match: two starts from one folder hold two equal entries, and
                // each gives back its own.
                if (admitted)
                    starting_.erase(
                        std::find(starting_.begin(), starting_.end(), path.parent_path()));
                ++decodes_;
                Decoding d{(*started)->audio->progress, std::move((*started)->thread),
                           8 * allocated_frames(*(*started)->audio), path.parent_path()};
                // A load that was overtaken does not displace a newer one: if generation 4 arrives
                // while 5 is current, 4 is cancelled at once. Its audio is still cached and
                // returned, and a later load finds it cancelled and decodes again.
                if (decoding_ && generation < decoding_generation_) {
                    retire_locked(std::move(d));
                } else {
                    if (decoding_)
                        retire_locked(std::move(*decoding_));
                    decoding_ = std::move(d);
                    decoding_generation_ = generation;
                }
                insert_locked(path, stamp, (*started)->audio);
                ended = ended_locked();
            }
            for (std::thread& t : ended)
                t.join();
            return std::move((*started)->audio);
        }
    }
    auto loaded = dsp::load_audio_resampled(path, true, rate);
    if (!loaded)
        return base::fail(loaded.error());
    auto audio = std::make_shared<DecodedAudio>();
    audio->samples = std::move(loaded->samples);
    audio->sample_rate = rate;
    std::lock_guard lock(mu_);
    ++decodes_;
    insert_locked(path, stamp, audio);
    return std::shared_ptr<const DecodedAudio>(std::move(audio));
}

void SampleCache::insert(std::filesystem::path path, std::optional<FileStamp> stamp,
                         std::shared_ptr<const DecodedAudio> audio) {
    std::lock_guard lock(mu_);
    insert_locked(std::move(path), stamp, std::move(audio));
}

// Caller holds the mutex. The new entry goes in first, so a retired decode sharing its buffer
// already counts as kept.
void SampleCache::insert_locked(std::filesystem::path path, std::optional<FileStamp> stamp,
                                std::shared_ptr<const DecodedAudio> audio) {
    entries_.push_front({std::move(path), stamp, std::move(audio)});
    // Buffers of decodes left behind are still held, whether kept here or not.
    std::uint64_t total = left_behind_bytes_locked(true);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        total += 8 * allocated_frames(*entries_[i].audio);
        // The newest entry stays even if it alone exceeds the budget. From the first older entry
        // that passes it, the whole tail goes: with a budget of 100 and sizes 50, 40, 20, 5, the
        // totals run 50, 90, 110, so the last two are dropped, though the 5 would have fitted.
        if (i > 0 && total > kBudgetBytes) {
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i), entries_.end());
            break;
        }
    }
}

}  // namespace vesk::audio
