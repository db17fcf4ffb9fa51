#pragma once

// platform/desktop/gio_trash.hpp: the freedesktop Trash through GIO. A file on a
// volume without a Trash is refused with GIO's text and left where it is; nothing is
// ever deleted in its place.

#include "render/trash.hpp"

namespace vesk::platform::desktop {

class GioTrash final : public render::Trash {
  public:
    base::Result<> move_to_trash(const std::vector<std::filesystem::path>& paths) override;
};

}  // namespace vesk::platform::desktop
