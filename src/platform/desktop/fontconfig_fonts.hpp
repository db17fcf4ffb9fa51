#pragma once

// The shell's font list from fontconfig, in fontconfig's order.

#include <vector>

#include "base/result.hpp"
#include "shell/font_list.hpp"

namespace vesk::platform::desktop {

class FontconfigFonts : public shell::FontList {
  public:
    base::Result<std::vector<shell::FontFace>> installed_font_faces() const override;
};

}  // namespace vesk::platform::desktop
