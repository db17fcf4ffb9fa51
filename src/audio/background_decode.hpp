#pragma once
// audio/background_decode.hpp: decoding a file while it already plays. The first decoded
// buffer is published on the caller's thread, so play can start from it; a thread
// "vesk-decode" writes the rest behind it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "audio/decoded_audio.hpp"
#include "base/result.hpp"

namespace vesk::audio {

struct BackgroundDecode {
    std::shared_ptr<const DecodedAudio> audio;
    std::thread thread;  // joinable; ends soon after `progress->cancel` is set
};

// Files declaring at most this length decode in one piece: that takes about as long as
// their first buffer would.
inline constexpr double kDecodeBehindFromSeconds = 4.0;

// Nothing when the file is decoded in one piece: it declares no length or a short one.
// With `first` past the first buffer, the decode starts there (a play from a position)
// and comes back for the frames before it.
// A file at another rate is converted to `rate` as it decodes, frame for frame as the
// whole-file loader converts it. Errors are those of the
// whole-file loader for the same file: opening, a fatal error in the first buffer, "no
// audio frames"; an error later ends the decode early and not exact. `admit`, when
// given, is asked just before the thread starts; its error is the decode's.
base::Result<std::optional<BackgroundDecode>> start_background_decode(
    const std::filesystem::path& path, std::uint32_t rate, std::uint64_t first = 0,
    const std::function<base::Result<void>()>& admit = {});

}  // namespace vesk::audio
