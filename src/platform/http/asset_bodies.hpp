#pragma once

// The page's files as answers send them, each made once and shared by every answer
// that sends it: the stored Brotli stream, and the file decompressed. An answer holds
// its file by a count, not by a copy of its own, so a crowd of slow readers costs the
// file once; and what it holds stays while its connection thread still writes, after
// the host's table may have gone (a stop does not wait for such a thread).

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/result.hpp"
#include "shell/assets.hpp"

namespace vesk::platform::http {

class AssetBodies {
  public:
    using Body = std::shared_ptr<const std::string>;

    // The file decompressed; fails when its stream does not decompress.
    base::Result<Body> plain(const shell::AssetEntry& entry);
    // The stored Brotli stream as it is.
    Body brotli(const shell::AssetEntry& entry);

  private:
    std::mutex mu_;  // guards the maps
    std::unordered_map<std::string, Body> plain_, brotli_;
};

}  // namespace vesk::platform::http
