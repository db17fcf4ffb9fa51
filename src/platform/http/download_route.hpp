#pragma once

// POST /download: the bytes of one audio or MIDI file as an attachment, which is how a
// browser takes a file "dragged out". The path must be absolute and normal; only a
// regular file of an audio or MIDI type that the filter accepts goes out (401 without
// the token, 400 malformed, 403 refused, 404 missing).

#include <filesystem>
#include <functional>

#include "platform/http/access_checks.hpp"

namespace vesk::platform::http {

// Asked with the requested path and the file's real path (every link resolved).
using DownloadFilter =
    std::function<bool(const std::filesystem::path& requested, const std::filesystem::path& real)>;

// Without a filter no file goes out.
void answer_download(const AccessChecks& access, const DownloadFilter& allowed,
                     const httplib::Request& req, httplib::Response& res);

}  // namespace vesk::platform::http
