#pragma once
// audio/sample_cache.hpp: recently decoded files, already converted to the device rate,
// most recently used first. Loads run on the engine's loader threads, several at once
// (a superseded one may still be opening its file); the entries are kept under a lock
// that is never held while a file is opened, decoded or waited for.
//
// A file that can play while it decodes (see background_decode.hpp) is kept from its
// first buffer on; at most one such decode runs, the one of the newest load (by its
// generation, whatever the order the loads get there in) cancels the others.
// A cancelled decode stuck in a read (a drive that does not answer) keeps its thread and
// its buffer until the read returns: such decodes left behind are bounded in number,
// their buffers count against the budget, and past either bound a new decode is
// refused with a sentence.
//
// Entries are keyed by path, file size and the nanosecond modification time, so a file
// rewritten within the same second is decoded again rather than served stale.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "audio/decoded_audio.hpp"
#include "base/result.hpp"

namespace vesk::audio {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Size and modification time, or nothing when the file system cannot tell.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

class SampleCache {
  public:
    // 384 MiB of sample data; the front entry always stays, however large.
    static constexpr std::uint64_t kBudgetBytes = 402653184;
    // Cancelled decodes that have not ended yet, at most; past them, files of a folder
    // none of them is in still get a few more, so a drive that does not answer refuses
    // only its own files.
    static constexpr std::size_t kMaxLeftBehind = 6;
    static constexpr std::size_t kSpareLeftBehind = 2;

    SampleCache() = default;
    SampleCache(const SampleCache&) = delete;
    SampleCache& operator=(const SampleCache&) = delete;
    ~SampleCache();

    // Whole: the audio is complete on return. Early: it may still be decoding (playback).
    enum class Wait : std::uint8_t { Whole, Early };

    // The cached audio when `path` is unchanged and kept at `rate`, else decodes and
    // converts it to `rate` and keeps it. Errors are the loader's text, unchanged; the
    // cache is then untouched. An early load that starts decoding decodes from frame
    // `first` first; its decode runs on unless a load of a later `generation` starts one.
    base::Result<std::shared_ptr<const DecodedAudio>> load(const std::filesystem::path& path,
                                                           std::uint32_t rate,
                                                           Wait wait = Wait::Whole,
                                                           std::uint64_t first = 0,
                                                           std::uint64_t generation = 0);

    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The rate of the most recent entry.
    std::optional<std::uint32_t> front_rate() const;
    // Decodes done since creation (for tests and benchmarks).
    std::uint64_t decodes() const;
    // Cancelled decodes that have not ended, and the bytes of their buffers.
    std::size_t left_behind() const;
    std::uint64_t left_behind_bytes() const;

    // Inserts at the front and trims to the budget (exposed for tests).
    void insert(std::filesystem::path path, std::optional<FileStamp> stamp,
                std::shared_ptr<const DecodedAudio> audio);

  private:
    struct Entry {
        std::filesystem::path path;
        std::optional<FileStamp> stamp;
        std::shared_ptr<const DecodedAudio> audio;
    };
    struct Decoding {
        std::shared_ptr<DecodeProgress> progress;
        std::thread thread;
        std::uint64_t bytes = 0;  // of its buffer
        std::filesystem::path folder;
    };
    base::Result<std::shared_ptr<const DecodedAudio>> decode(const std::filesystem::path& path,
                                                             std::optional<FileStamp> stamp,
                                                             std::uint32_t rate, bool early,
                                                             std::uint64_t first,
                                                             std::uint64_t generation);
    // Under `mu_`: inserts and trims.
    void insert_locked(std::filesystem::path path, std::optional<FileStamp> stamp,
                       std::shared_ptr<const DecodedAudio> audio);
    // Under `mu_`: asks `d` to stop and keeps its thread to be joined once it has ended.
    void retire_locked(Decoding d);
    // Under `mu_`: the retired decodes that have ended, to be joined without the lock.
    std::vector<std::thread> ended_locked();
    // Under `mu_`: the bytes of the retired decodes still running; with `unkept`, only
    // those whose audio no entry holds (the entries count their own).
    std::uint64_t left_behind_bytes_locked(bool unkept) const;
    // Takes a place for a decode of a file in `folder` about to start, or the sentence
    // when there is none.
    base::Result<void> admit_decode(const std::filesystem::path& folder);

    mutable std::mutex mu_;  // guards everything below
    std::deque<Entry> entries_;
    std::uint64_t decodes_ = 0;
    // The running background decode of the newest load that started one, if any.
    std::optional<Decoding> decoding_;
    std::uint64_t decoding_generation_ = 0;
    std::vector<Decoding> retired_;
    // Decodes admitted whose thread is not yet kept here, and their folders.
    std::vector<std::filesystem::path> starting_;
};

}  // namespace vesk::audio
