#pragma once
// An application's icon for the capture list: the PNG file of the icon theme named by
// the stream's "application.icon_name", as a data URL.

#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform::pulse {

// "data:image/png;base64,..." of the first hicolor (or pixmaps) PNG of that name, at
// most 256 by 256 pixels; none for names that are not plain names or not found.
std::optional<std::string> icon_data_url(std::string_view icon_name);

}  // namespace vesk::platform::pulse
