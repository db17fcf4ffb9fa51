#include "commands/waveform_commands.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/base64.hpp"
#include "base/json/read.hpp"
#include "commands/file_reads.hpp"
#include "commands/sample_lookups.hpp"
#include "db/sample_paths.hpp"
#include "records/device_results.hpp"
#include "records/json_text.hpp"
#include "render/waveform_buckets.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

using shell::AppState;
using shell::CommandContext;
using shell::WaveformCacheEntry;
using Answer = base::Result<std::string>;
using SharedAudio = std::shared_ptr<const analysis::WaveformAudio>;

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
};

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::nullopt;
    const auto time = std::filesystem::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{size, static_cast<std::int64_t>(time.time_since_epoch().count())};
}

// Whether the slot's audio may serve this request. Sample ids are reused after a
// delete, and files are rewritten in place, so the slot is dropped when the library
// row now names another file, or when the file on disk has another size or time.
// What cannot be checked counts as unchanged: a removed row, a failed read, a
// disconnected drive, a file gone.
bool still_same_file(AppState& state, const WaveformCacheEntry& entry) {
    const auto row = db::sample_path_and_online(*state.db, entry.id);
    if (row && *row && (*row)->first != entry.path.native())
        return false;
    const auto stamp = file_stamp(entry.path);
    return !stamp || (stamp->size == entry.size && stamp->mtime == entry.mtime);
}

SharedAudio cached_audio(AppState& state, std::int64_t id) {
    std::optional<WaveformCacheEntry> entry;
    {
        std::lock_guard lock(state.waveform_cache.mutex);
        if (state.waveform_cache.value && state.waveform_cache.value->id == id)
            entry = state.waveform_cache.value;
    }
    if (!entry || !still_same_file(state, *entry))
        return nullptr;
    return entry->audio;
}

// One read per sample at a time, whichever calls ask for it.
FileReads<SharedAudio>& waveform_reads() {
    static FileReads<SharedAudio> reads;
    return reads;
}

// The audio of sample `id`: the slot's when it still holds the row's file, else
// decoded and kept in the slot. The stamp is taken before decoding, so a file changed
// meanwhile is decoded again on the next request.
base::Result<SharedAudio> read_waveform_audio(AppState& state, std::int64_t id) {
    if (SharedAudio audio = cached_audio(state, id))
        return audio;
    VESK_TRY_ASSIGN(auto path, resolve_sample_path(state, id));
    const FileStamp stamp = file_stamp(path).value_or(FileStamp{});
    VESK_TRY_ASSIGN(auto decoded, analysis::decode_for_waveform(path));
    WaveformCacheEntry entry{id, path, stamp.size, stamp.mtime,
                             std::make_shared<const analysis::WaveformAudio>(std::move(decoded))};
    SharedAudio audio = entry.audio;
    std::lock_guard lock(state.waveform_cache.mutex);
    state.waveform_cache.value = std::move(entry);
    return audio;
}

Answer detail_of(const analysis::WaveformAudio& audio, double start, double end,
                 std::uint64_t buckets) {
    records::WaveformDetail detail;
    for (const auto& bytes : render::waveform_buckets(audio, start, end, buckets))
        detail.channels.push_back(base::base64_encode(bytes));
    const double channels = audio.channels > 0 ? audio.channels : 1;
    detail.duration = audio.sample_rate > 0 ? static_cast<double>(audio.samples.size()) / channels
                                                  / static_cast<double>(audio.sample_rate)
                                            : 0.0;
    return records::to_json_text(detail);
}

// Even a look at the file's stamp waits for its drive, so all of it runs on the
// blocking pool, and the call is answered from there.
Answer waveform_detail(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const double start, ctx.arg("start", json::read_f64));
    VESK_TRY_ASSIGN(const double end, ctx.arg("end", json::read_f64));
    VESK_TRY_ASSIGN(const std::uint64_t buckets, ctx.arg("buckets", json::read_usize));

    const shell::LaterAnswer later = ctx.answer_later();
    // Per state and row: a test or benchmark may run several states side by side.
    const std::string key =
        std::to_string(reinterpret_cast<std::uintptr_t>(state.get())) + ':' + std::to_string(id);
    VESK_TRY(waveform_reads().join(
        key, later, [state, id] { return read_waveform_audio(*state, id); },
        [later, start, end, buckets](const base::Result<SharedAudio>& audio) {
            later.answer(audio ? detail_of(**audio, start, end, buckets)
                               : Answer(base::fail(audio.error())));
        }));
    return std::string();
}

}  // namespace

void register_waveform_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"waveform_detail", waveform_detail});
}

}  // namespace vesk::commands
