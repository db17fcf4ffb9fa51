#pragma once

// Which files count as audio: the extension test the indexer and the loaders share.

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::decode {

// True when the file name's extension, ASCII lower-cased, is one of wav, wave, aif,
// aiff, aifc, mp3, ogg, oga, m4a, caf, flac. No extension, or one that is not valid
// UTF-8, is not supported.
bool is_supported_audio(const std::filesystem::path& path);

// The extension of the file name without the dot, case unchanged, when it exists and
// is valid UTF-8 (the decoder's probe hint).
std::optional<std::string> extension_hint(const std::filesystem::path& path);

}  // namespace vesk::decode
