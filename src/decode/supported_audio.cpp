/*
 * Decides from a file's name alone whether it is audio; the file is not opened. is_supported_audio
 * takes the extension from extension_hint, which gives none when valid_utf8 rejects the text, then
 * lowers its ASCII letters and looks it up in a fixed list.
 */
#include "decode/supported_audio.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk::decode {
namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > text.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 41 =
            // 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by the sequence length: C0 80 decodes to 0, below the 0x80 that two
        // bytes must reach, and is refused.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

std::optional<std::string> extension_hint(const std::filesystem::path& path) {
    // Only the last suffix counts: "a.b.WAV" gives ".WAV", while ".wav" is a name without an
    // extension.
    const std::string ext = path.filename().extension().string();
    if (ext.size() < 2)  // "" or "."
        return std::nullopt;
    std::string text = ext.substr(1);
    if (!valid_utf8(text))
        return std::nullopt;
    return text;
}

bool is_supported_audio(const std::filesystem::path& path) {
    const auto ext = extension_hint(path);
    if (!ext)
        return false;
    std::string lower = *ext;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 11> kExtensions{
        "wav", "wave", "aif", "aiff", "aifc", "mp3", "ogg", "oga", "m4a", "caf", "flac"};
    for (const auto e : kExtensions)
        if (lower == e)
            return true;
    return false;
}

}  // namespace vesk::decode
