/*
 * Builds the text keys for finished renders. Both kinds of key begin with file_stamp and then add
 * the settings that count: the full parameters without the beat for audio, or only the pitch shift
 * and tempo for MIDI.
 */
#include "render/cache_keys.hpp"

#include "base/json/number_format.hpp"
#include "midi/midi_render.hpp"

namespace vesk::render {

long long file_time_to_unix(const struct stat& st) noexcept {
    return st.st_mtim.tv_sec > 0 ? static_cast<long long>(st.st_mtim.tv_sec) : 0;
}

std::string file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so time and size come from the target, while the text keeps the
    // path as given.
    const bool read = ::stat(path.c_str(), &st) == 0;
    const long long seconds = read ? file_time_to_unix(st) : 0;
    const long long size = read ? static_cast<long long>(st.st_size) : 0;
    return path.string() + "|" + std::to_string(seconds) + "|" + std::to_string(size);
}

std::string render_cache_key(const std::filesystem::path& path,
                             const records::ProcessParams& params) {
    // Works on a copy because the caller's parameters must keep their beat.
    records::ProcessParams keyed = params;
    keyed.beat.reset();
    return file_stamp(path) + "|" + records::serialize_process_params(keyed);
}

std::string midi_render_cache_key(const std::filesystem::path& path,
                                  const records::ProcessParams& params) {
    std::string key = file_stamp(path) + "|midi|";
    key += std::to_string(midi::midi_render_semitones(params));
    // The rate has no entry of its own; it affects the key only through the tempo below.
    key += "|";
    if (const auto tempo = midi::midi_render_tempo(params))
        key += "Some(" + json::format_f64(*tempo) + ")";
    else
        key += "None";
    return key;
}

}  // namespace vesk::render
