#include "shell/recording_dot.hpp"

#include <algorithm>
#include <cmath>

namespace vesk::shell {

std::array<std::uint8_t, kRecordingDotSize * kRecordingDotSize * 4> recording_dot_image() {
    std::array<std::uint8_t, kRecordingDotSize * kRecordingDotSize * 4> image{};
    for (int y = 0; y < kRecordingDotSize; ++y) {
        for (int x = 0; x < kRecordingDotSize; ++x) {
            const float dx = static_cast<float>(x) - 15.5f;
            const float dy = static_cast<float>(y) - 15.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            const bool red = d <= 11.0f;
            // Opaque to half a pixel inside each edge, fading over the next pixel.
            const float alpha = std::clamp((red ? 11.5f : 14.5f) - d, 0.0f, 1.0f);
            std::uint8_t* p = &image[static_cast<std::size_t>((y * kRecordingDotSize + x) * 4)];
            p[0] = red ? 240 : 255;
            p[1] = red ? 68 : 255;
            p[2] = red ? 79 : 255;
            p[3] = static_cast<std::uint8_t>(255.0f * alpha);  // truncated
        }
    }
    return image;
}

}  // namespace vesk::shell
