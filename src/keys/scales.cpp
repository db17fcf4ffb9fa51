/*
 * Places a scale on a root and finds the major and natural minor keys that share enough notes with
 * it. scale_filter_keys depends on scale_pitch_classes to drop repeats, because both the size of
 * the scale and the shared notes are counted per distinct pitch class.
 */
#include "keys/scales.hpp"

#include <algorithm>
#include <array>

namespace vesk::keys {
namespace {

constexpr std::array<unsigned, 7> kMajorSteps = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<unsigned, 7> kMinorSteps = {0, 2, 3, 5, 7, 8, 10};

}  // namespace

std::vector<std::uint8_t> scale_pitch_classes(std::uint8_t root,
                                              std::span<const std::uint8_t> steps) {
    std::vector<std::uint8_t> classes;
    for (std::uint8_t step : steps) {
        // The sum is reduced before it is cut to a byte: 250 + 255 is 505, which gives 1.
        const auto pc = static_cast<std::uint8_t>((unsigned{root} + unsigned{step}) % 12u);
        if (std::find(classes.begin(), classes.end(), pc) == classes.end())
            classes.push_back(pc);
    }
    return classes;
}

std::vector<Key> scale_filter_keys(std::uint8_t root, std::span<const std::uint8_t> steps) {
    const auto classes = scale_pitch_classes(root, steps);
    const std::size_t n = classes.size();
    // One note may be missing at 6 or 7 classes, so a seven-note scale needs 6. The cap at 7 is
    // all that a key can hold.
    const std::size_t required = n < 6 ? n : (n <= 7 ? n - 1 : 7);
    std::vector<Key> keys;
    for (unsigned c = 0; c < 12; ++c) {
        for (std::uint8_t mode : {kMajor, kMinor}) {
            const auto& intervals = mode == kMajor ? kMajorSteps : kMinorSteps;
            std::size_t shared = 0;
            for (std::uint8_t pc : classes)
                for (unsigned interval : intervals)
                    if ((c + interval) % 12u == pc)
                        ++shared;
            if (shared >= required)
                keys.push_back(Key{mode, static_cast<std::uint8_t>(c)});
        }
    }
    return keys;
}

}  // namespace vesk::keys
