#pragma once

// What the desktop window tells the page about itself: its size, its focus, files
// dragged over it and dropped on it, and the end of a drag out of it. Each function
// gives the JSON payload the page's listeners read; positions and sizes are physical
// pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform::gtk {

inline constexpr std::string_view kResizedEvent = "window:resized";
inline constexpr std::string_view kFocusEvent = "window:focus";
inline constexpr std::string_view kDropEvent = "window:drop";

struct PhysicalPoint {
    std::int32_t x = 0, y = 0;
};

// The local files of a text/uri-list, in order, as full paths: comment lines, other
// schemes, files on other machines and malformed URIs are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

enum class DropStage { enter, over, drop, leave };

// {type, paths?, position?}: enter and drop carry the paths, every stage but leave the
// position.
std::string drop_payload(DropStage stage, const std::vector<std::string>& paths,
                         PhysicalPoint position);

std::string resized_payload(std::uint32_t width, std::uint32_t height);  // {width, height}
std::string focus_payload(bool focused);                                 // {focused}

// The callback channel's event name for a channel id the page gave.
std::string channel_event(std::string_view channel);
// The one message a drag out of the window posts when it ends: {result: "dropped"} when
// a target took the files, {result: "cancelled"} otherwise.
std::string drag_end_payload(bool dropped);

}  // namespace vesk::platform::gtk
