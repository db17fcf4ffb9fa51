#pragma once

// The interface files compiled into the program, Brotli-compressed one stream per
// file, and the answer to a request the page makes to its own origin: the file, its
// content type and, for HTML pages, the content security policy with the hashes of the
// build's scripts.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "shell/config.hpp"

namespace vesk::shell {

struct AssetEntry {
    std::string_view key;                 // "/index.html", "/assets/index-x.js"
    std::span<const unsigned char> data;  // Brotli stream
    std::size_t size = 0;                 // bytes after decompression
};

// 'sha256-...' sources: one per script file of the build (global), and per HTML page
// those of its inline scripts.
struct ScriptHashes {
    std::vector<std::string> global;
    std::vector<std::pair<std::string, std::vector<std::string>>> pages;
};

class AssetTable {
  public:
    AssetTable() = default;
    AssetTable(std::vector<AssetEntry> entries, ScriptHashes hashes);

    const AssetEntry* find(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return entries_; }
    const ScriptHashes& hashes() const { return hashes_; }
    // The inline-script hashes of one page (empty for most).
    std::span<const std::string> page_hashes(std::string_view key) const;

  private:
    std::vector<AssetEntry> entries_;  // sorted by key
    ScriptHashes hashes_;
};

struct AssetAnswer {
    std::string key;                    // the entry that answered
    std::string body;                   // decompressed bytes
    std::string content_type;           // a MIME type
    std::optional<std::string> policy;  // the policy header, HTML pages only
};

// The nonce placeholders a build may write into a page's nonce attributes; each is
// replaced by a fresh random number on every answer.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VESK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VESK_STYLE_NONCE__";

// The key a request path maps to before fallbacks: one trailing "/" dropped,
// percent-decoded (invalid UTF-8 as U+FFFD), empty as "index.html", then "/" and the
// non-empty path components joined by "/".
std::string asset_key(std::string_view request_path);

// Answers a request for `request_path`: the key, else the key with ".html", else with
// "/index.html", else "/index.html" itself. Fails only when all miss, or when an entry
// does not decompress.
base::Result<AssetAnswer> serve_asset(const AssetTable& table, const ContentPolicy& policy,
                                      std::string_view request_path);

// The policy of one HTML page: `policy` with "script-src" (and "style-src") given
// 'self', the nonces and then the hashes, when there is any nonce or hash.
ContentPolicy page_policy(const ContentPolicy& policy, std::span<const std::string> script_nonces,
                          std::span<const std::string> script_hashes,
                          std::span<const std::string> style_nonces,
                          std::span<const std::string> style_hashes);

// By extension: text/html, text/javascript, text/css, font/woff, font/woff2, image/png...
std::string content_type_for(std::string_view key);

// Brotli-decompresses one stream of known size.
base::Result<std::string> brotli_decompress(std::span<const unsigned char> data,
                                            std::size_t expected_size);

}  // namespace vesk::shell
