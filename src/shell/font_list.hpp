#pragma once

// The system's font list: every installed font face that fontconfig knows (the system
// font folders and the user's own), in fontconfig's order.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

struct FontFace {
    std::string family;  // the face's first family name, as the font writes it
    bool mono = false;   // monospaced or character-cell spacing
};

base::Result<std::vector<FontFace>> installed_font_faces();

}  // namespace vesk::shell
