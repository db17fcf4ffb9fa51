#include "audio/failure_text.hpp"

#include <new>
#include <stdexcept>

namespace vesk::audio {

std::string failure_text(const std::exception& e) {
    // A container asked for more than it can hold (a huge file's frame count) fails as
    // length_error; to the user both are the same lack of memory.
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr
        || dynamic_cast<const std::length_error*>(&e) != nullptr)
        return "not enough memory";
    return e.what();
}

}  // namespace vesk::audio
