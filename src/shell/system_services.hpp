#pragma once

// The operating system's services besides the devices, behind interfaces that their
// users own. The program's entry builds them from the desktop layer; tests may give
// their own.

#include <memory>

#include "indexer/tree_watch.hpp"
#include "render/trash.hpp"
#include "shell/font_list.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/user_folders.hpp"

namespace vesk::shell {

struct SystemServices {
    // How the indexer watches the source folders.
    indexer::TreeWatchMaker tree_watch;
    std::shared_ptr<const UserFolders> folders;
    std::shared_ptr<const FontList> fonts;
    // Where cleared renders and takes go: the desktop's Trash.
    std::shared_ptr<render::Trash> trash;
    // Key combinations from anywhere on the desktop; null where there are none.
    std::shared_ptr<GlobalShortcuts> shortcuts = nullptr;
};

}  // namespace vesk::shell
