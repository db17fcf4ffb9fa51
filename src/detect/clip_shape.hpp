#pragma once

// What a clip is taken for while its tempo and bars are read.

namespace vesk::detect {

// A loop's length may hold whole 3-beat bars as well as 4-beat ones, and a loop starts
// on a bar: when its accents show only a 2-beat pattern, read as 4-beat bars, the bars
// start on the grid beat nearest where its music starts. Any other clip (a one-shot, a
// clip whose use is unknown) is read as whole 4-beat bars only, and a 2-beat pattern's
// bars start on the stronger of the pattern's two places in them.
enum class ClipShape { loop, other };

}  // namespace vesk::detect
