#pragma once

// Results about devices, storage, recording settings, waveforms and fonts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "records/sample.hpp"

namespace vesk::records {

struct UsageBucket {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// "renders_usage".
struct RendersUsage {
    std::string path;  // the Renders folder
    UsageBucket all;
    UsageBucket older_than_week;
    UsageBucket older_than_month;
    UsageBucket scratch;  // renders made ahead of time
};

// "clear_renders".
struct ClearRenders {
    UsageBucket cleared;  // moved to the recycle bin
    std::uint64_t failed = 0;
    RendersUsage usage;
};

// "list_takes".
struct TakesListing {
    std::int64_t source_id = 0;  // the hidden source of the takes
    std::vector<Sample> rows;
    std::uint64_t bytes = 0;
};

// "list_output_devices".
struct OutputDevices {
    std::vector<std::string> devices;
    std::optional<std::string> current;  // the stored "output_device" setting
};

// "record_settings".
struct RecordSettings {
    std::string format;     // "24" or "float"
    std::string retention;  // "keep", "week" or "quit"
    std::optional<std::string> shortcut;
    std::string recordings;  // the Recordings folder
};

// "waveform_detail".
struct WaveformDetail {
    std::vector<std::string> channels;  // Base64 of one peak byte per bucket, per channel
    double duration = 0;
};

// "list_installed_fonts".
struct FontInfo {
    std::string family;
    bool mono = false;
};

void write_json(json::Writer& w, const UsageBucket& u);
void write_json(json::Writer& w, const RendersUsage& u);
void write_json(json::Writer& w, const ClearRenders& c);
void write_json(json::Writer& w, const TakesListing& t);
void write_json(json::Writer& w, const OutputDevices& d);
void write_json(json::Writer& w, const RecordSettings& s);
void write_json(json::Writer& w, const WaveformDetail& d);
void write_json(json::Writer& w, const FontInfo& f);

}  // namespace vesk::records
