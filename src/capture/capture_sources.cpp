/*
 * Asks the device afresh for inputs and playing applications, puts them in display order and
 * writes them as JSON. A query that fails leaves its list empty rather than failing the whole
 * answer, so an empty list can mean either nothing found or nothing readable.
 */
#include "capture/capture_sources.hpp"

#include <algorithm>

#include "db/unicode_text.hpp"

namespace vesk::capture {

void sort_audio_apps(std::vector<AudioApp>& apps) {
    std::vector<std::pair<std::string, AudioApp>> keyed;
    keyed.reserve(apps.size());
    // Moving `app` in the same call that reads its name is sound: std::move is only a cast, and
    // the lower-cased key is complete before emplace_back builds the pair.
    for (AudioApp& app : apps)
        keyed.emplace_back(db::text::to_lower(app.name), std::move(app));
    // The keys are computed once, not in each comparison. They compare byte by byte, so in UTF-8 a
    // name starting with an accented letter sorts after the ASCII ones: "beta" comes before
    // "émile".
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.playing != b.second.playing)
            return a.second.playing;
        return a.first < b.first;
    });
    apps.clear();
    for (auto& entry : keyed)
        apps.push_back(std::move(entry.second));
}

CaptureSources capture_sources(CaptureDevice& device) {
    CaptureSources sources;
    const std::optional<std::string> default_name = device.default_input_device();
    if (auto names = device.input_devices()) {
        for (const std::string& name : *names) {
            // An input for which no entry can be made is left out, and the rest are still listed.
            if (auto entry = audio::input_device_entry(
                    device, name,
                    default_name ? std::optional<std::string_view>(*default_name) : std::nullopt))
                sources.inputs.push_back(std::move(*entry));
        }
    }
    // Moves the default to the front and keeps the device's order for the others; with no default
    // nothing moves.
    std::stable_partition(sources.inputs.begin(), sources.inputs.end(),
                          [](const audio::InputDevice& d) { return d.is_default; });
    const AppCaptureSupport support = device.app_capture_support();
    sources.apps_supported = support.supported;
    sources.unsupported = support.unsupported;
    if (support.supported) {
        if (auto apps = device.list_audio_apps()) {
            sources.apps = std::move(*apps);
            sort_audio_apps(sources.apps);
        }
    }
    return sources;
}

void write_json(json::Writer& w, const AudioApp& app) {
    w.begin_object();
    w.field_int("pid", app.pid);
    w.field_str("name", app.name);
    w.field_str("icon", app.icon);
    w.field_bool("playing", app.playing);
    w.end_object();
}

void write_json(json::Writer& w, const CaptureSources& s) {
    w.begin_object();
    w.key("inputs");
    w.begin_array();
    for (const audio::InputDevice& d : s.inputs)
        audio::write_json(w, d);
    w.end_array();
    w.key("apps");
    w.begin_array();
    for (const AudioApp& app : s.apps)
        write_json(w, app);
    w.end_array();
    w.field_bool("appsSupported", s.apps_supported);
    w.field_bool("systemSupported", s.system_supported);
    w.field_bool("systemIncludesVesk", s.system_includes_vesk);
    // Written as null when the device gave no reason.
    w.field_str("unsupported", s.unsupported);
    w.end_object();
}

}  // namespace vesk::capture
