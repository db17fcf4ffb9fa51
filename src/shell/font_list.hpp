#pragma once

// The system's font list: every installed font face (the system font folders and the
// user's own), in the system's order. The desktop layer reads it from fontconfig.

#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesk::shell {

struct FontFace {
    std::string family;  // the face's first family name, as the font writes it
    bool mono = false;   // monospaced or character-cell spacing
};

class FontList {
  public:
    virtual ~FontList() = default;
    // May be called from several threads at once.
    virtual base::Result<std::vector<FontFace>> installed_font_faces() const = 0;
};

}  // namespace vesk::shell
