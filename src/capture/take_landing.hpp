#pragma once

// Landing a take: the silence before and after the sound is cut off, the cut edges get
// short fades, the audio is written in the take format ("take_format": "float", else
// 24-bit) under a free name in the Takes folder, the holding file is deleted and the new
// file becomes a row of the hidden Takes source, analysed next. The page hears
// "take-landed", or a "take-notice" when something failed; the holding file then stays
// for the start-up recovery (unless only silence came).
//
// The new file is written under a temporary name beside its final one and moved into
// place once complete, so a partly written take never carries a take's name.

#include "capture/finished_take.hpp"

namespace vesk::capture {

// `leftover`: the take was found in the holding folder at start-up; its threshold and
// floor are computed afresh, its name gets " (recovered)" and "take-landed" says
// "recovered".
void land_take(FinishedTake take, bool leftover);

}  // namespace vesk::capture
