#pragma once

// Turns an armed source into a running capture for the controller: an input device
// by name (or the default input) with up to two of its channels; "system" as the
// default output device's monitor, labelled "Desktop audio"; one application through
// the layer's per-application capture.

#include "capture/capture_device.hpp"
#include "records/capture.hpp"

namespace vesk::capture {

OpenResult open_capture_source(CaptureDevice& device, const records::SourceSpec& spec,
                               CaptureSide side);

// Builds and starts one stream on `device` (an input, or an output's monitor) that
// feeds the selected channels into the pipes; errors become the user's sentence for
// `error_label`.
OpenResult open_capture_stream(CaptureDevice& device, const std::string& name, bool output_monitor,
                               const std::string& error_label, const audio::StreamConfig& config,
                               std::vector<std::uint16_t> selection, std::string label,
                               CaptureSide side);

}  // namespace vesk::capture
