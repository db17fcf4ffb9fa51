#pragma once

// The interface build compiled into the program (generated at build time from
// web/dist by the asset-embedding tool).

#include "shell/assets.hpp"

namespace vesk::shell {

const AssetTable& embedded_assets();

}  // namespace vesk::shell
