/*
 * Turns what the window sees into the text its page reads: a dropped URI list becomes local paths,
 * and drops, sizes, focus changes and drag ends become small JSON objects. The functions keep no
 * state between calls. A drop passes through two of them, first to get the paths and then to wrap
 * them with the stage and position.
 */
#include "platform/gtk/window_events.hpp"

#include <glib.h>

#include "base/json/writer.hpp"

namespace vesk::platform::gtk {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text. Carriage
// return counts as blank because lines are split at the line feed alone.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// A file URI names a file here when it carries no host, "localhost" or this machine's name.
bool is_this_host(const char* host) {
    if (!host || !*host)
        return true;
    const std::string_view h(host);
    return h == "localhost" || h == g_get_host_name();
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        // Without a further line feed, end is npos and the substring takes the whole rest, so a
        // last line with no break still counts. The copy also gives the C call below its
        // terminating zero.
        const std::string line(trim(uri_list.substr(0, end)));
        uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        // Stays null when the URI names no host. Both strings are ours to free, and g_free accepts
        // null, so a refused line needs no path of its own.
        gchar* host = nullptr;
        // Refuses every scheme but file: and undoes the percent escapes.
        gchar* path = g_filename_from_uri(line.c_str(), &host, nullptr);
        if (path && is_this_host(host))
            paths.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return paths;
}

std::string drop_payload(DropStage stage, const std::vector<std::string>& paths,
                         PhysicalPoint position) {
    // Indexed by the stage's number, so the order must match DropStage; a new stage needs its name
    // at the same place.
    static constexpr const char* kTypes[] = {"enter", "over", "drop", "leave"};
    json::Writer w;
    w.begin_object();
    w.field_str("type", kTypes[static_cast<int>(stage)]);
    if (stage == DropStage::enter || stage == DropStage::drop)
        w.field_strs("paths", paths);
    // A leave carries its type alone, whatever paths and position the caller passed.
    if (stage != DropStage::leave) {
        w.key("position");
        w.begin_object();
        w.field_int("x", position.x);
        w.field_int("y", position.y);
        w.end_object();
    }
    w.end_object();
    return w.take();
}

std::string resized_payload(std::uint32_t width, std::uint32_t height) {
    json::Writer w;
    w.begin_object();
    w.field_int("width", width);
    w.field_int("height", height);
    w.end_object();
    return w.take();
}

std::string focus_payload(bool focused) {
    json::Writer w;
    w.begin_object();
    w.field_bool("focused", focused);
    w.end_object();
    return w.take();
}

std::string channel_event(std::string_view channel) {
    return "channel:" + std::string(channel);
}

std::string drag_end_payload(bool dropped) {
    json::Writer w;
    w.begin_object();
    w.field_str("result", dropped ? "dropped" : "cancelled");
    w.end_object();
    return w.take();
}

}  // namespace vesk::platform::gtk
