#pragma once

// One listening pass over an audio file: loudness, peak and waveform summary over every
// frame, features, tempo with beat grid and key evidence from 45-second mono blocks
// that stop once those are settled.

#include <filesystem>

#include "analysis/analysis_result.hpp"
#include "base/result.hpp"

namespace vesk::analysis {

// Files analysed for another purpose than the library stop decoding here.
inline constexpr double kQuickLimitSeconds = 1200.0;

// `need_key`: the name and tags gave no key. `full_analysis`: decode the whole file and
// keep looking for a beat grid with its subdivision. Errors are the decoder's texts.
base::Result<AnalysisResult> analyze_audio_file(const std::filesystem::path& path, bool need_key,
                                                bool full_analysis);

}  // namespace vesk::analysis
