#pragma once

// Putting the takes right once per start: takes left in "Takes/.incoming" by a crash,
// a power cut or a failed landing get their WAV header repaired and are landed as
// recovered takes; then the rows of the Takes source whose file is gone are deleted and
// the audio files of the Takes folder without a row are imported. Neither pass reports
// anything of its own; a file they cannot handle stays where it is.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "capture/take_context.hpp"
#include "records/sample.hpp"

namespace vesk::capture {

// Rewrites the data size of the open WAV file `fd` of `length` bytes to every whole
// frame after the data chunk's header, the RIFF size and a fact chunk's frame count to
// match, and cuts the file there.
// Errors: the system's text, "not a WAV file", "no audio in the file".
base::Result<> repair_take_header(int fd);

// Every *.wav file of the holding folder (any letter case) that is not open for
// recording is repaired and landed with "recovered" true.
void recover_incoming_takes(const TakeContext& context);

// Deletes the rows of the Takes source whose file is gone and imports the supported
// audio files directly in the Takes folder that have no row. Does nothing when the
// rows cannot be read.
void reconcile_takes_folder(const TakeContext& context);

std::unordered_set<std::string> collect_take_paths(std::vector<records::Sample> rows);

}  // namespace vesk::capture
