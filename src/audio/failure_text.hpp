#pragma once
// audio/failure_text.hpp (module-private): the one sentence an engine-side failure
// (a command, a load, a decode, a stretch) ends its play with. Running out of memory is
// said as such, whatever the library that ran out called it; anything else keeps its own
// text.

#include <exception>
#include <string>

namespace vesk::audio {

std::string failure_text(const std::exception& e);

}  // namespace vesk::audio
