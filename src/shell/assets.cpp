/*
 * Answers the page's requests from a table of compressed files. A request path is normalised to a
 * key, looked up with fallbacks in the sorted table, and the entry found is decompressed. For an
 * HTML page the nonce placeholders are then filled in, and the policy is built from those same
 * numbers and the stored script hashes. Body and policy therefore belong together and have to be
 * made anew for each answer.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <cstdint>
#include <random>

#include <brotli/decode.h>

#include "base/json/writer.hpp"

namespace vesk::shell {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the sign. Anything else stays as written, so "100%"
        // and "%zz" come out unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.ends_with(tail);
}

std::string random_nonce() {
    // One generator per thread, so threads answering requests at once share no state and need no
    // lock.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::to_string(rng());
}

// Replaces every placeholder with a fresh number and collects the nonce sources.
std::vector<std::string> fill_nonces(std::string& body, std::string_view placeholder) {
    std::vector<std::string> sources;
    std::size_t at = 0;
    while ((at = body.find(placeholder, at)) != std::string::npos) {
        const std::string nonce = random_nonce();
        body.replace(at, placeholder.size(), nonce);
        // The search goes on behind the inserted number, not at the start of the body again.
        at += nonce.size();
        sources.push_back("'nonce-" + nonce + "'");
    }
    return sources;
}

void extend(ContentPolicy& policy, std::string_view name, std::span<const std::string> nonces,
            std::span<const std::string> hashes) {
    // With nothing to add the directive is not created: in a content security policy, a missing
    // script-src or style-src falls back to default-src, and adding one would end that fallback.
    if (nonces.empty() && hashes.empty())
        return;
    auto it = std::find_if(policy.directives.begin(), policy.directives.end(),
                           [&](const CspDirective& d) { return d.name == name; });
    if (it == policy.directives.end()) {
        policy.directives.push_back(CspDirective{std::string(name), {}});
        // The push may have moved the list in memory, so the iterator is taken again.
        it = policy.directives.end() - 1;
    }
    auto& sources = it->sources;
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.push_back("'self'");
    }
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries, ScriptHashes hashes)
    : entries_(std::move(entries)), hashes_(std::move(hashes)) {
    // The binary search in `find` depends on this order.
    std::sort(entries_.begin(), entries_.end(),
              [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
}

// The pointer leads into the table and is valid only while the table lives; null means no such
// key.
const AssetEntry* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == entries_.end() || it->key != key)
        return nullptr;
    return &*it;
}

std::span<const std::string> AssetTable::page_hashes(std::string_view key) const {
    for (const auto& [page, list] : hashes_.pages) {
        if (page == key)
            return list;
    }
    return {};
}

// Decoding comes before splitting, so "%2F" separates components like a plain slash.
// "/a//./b%20c/" loses its last slash, decodes to "/a//./b c" and gives "/a/b c".
std::string asset_key(std::string_view request_path) {
    std::string_view path = request_path;
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string decoded = json::to_valid_utf8(percent_decode(path));
    if (decoded.empty())
        decoded = "index.html";
    std::string key;
    std::size_t start = 0;
    while (start <= decoded.size()) {
        std::size_t end = decoded.find('/', start);
        if (end == std::string::npos)
            end = decoded.size();
        std::string_view part(decoded.data() + start, end - start);
        if (!part.empty() && part != ".") {
            key += '/';
            key += part;
        }
        start = end + 1;
    }
    // Reached when the path held only slashes and dots, such as "//", which is not empty after
    // decoding but has no component to keep.
    if (key.empty())
        key = "/index.html";
    return key;
}

std::string content_type_for(std::string_view key) {
    struct Kind {
        std::string_view ext, type;
    };
    static constexpr Kind kinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".woff2", "font/woff2"},      {".woff", "font/woff"},
        {".png", "image/png"},         {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},
        {".json", "application/json"}, {".map", "application/json"},  {".txt", "text/plain"},
        {".md", "text/markdown"},      {".wasm", "application/wasm"},
    };
    // The comparison is case-sensitive, so "X.PNG" gets the general binary type.
    for (const Kind& k : kinds) {
        if (ends_with(key, k.ext))
            return std::string(k.type);
    }
    return "application/octet-stream";
}

base::Result<std::string> brotli_decompress(std::span<const unsigned char> data,
                                            std::size_t expected_size) {
    std::string out(expected_size, '\0');
    std::size_t out_size = expected_size;
    // One extra byte of room shows a stream longer than recorded.
    if (expected_size == 0)
        out.resize(1);
    std::size_t room = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        data.size(), data.data(), &room, reinterpret_cast<std::uint8_t*>(out.data()));
    // For a non-zero size, a longer stream fails for lack of room and a shorter one reports fewer
    // bytes than expected. For size 0, any byte written to the spare room is the failure, and the
    // resize below removes that room again.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || (expected_size != 0 && room != expected_size)
        || (expected_size == 0 && room != 0)) {
        return base::fail("the embedded file could not be decompressed");
    }
    out.resize(out_size);
    return out;
}

ContentPolicy page_policy(const ContentPolicy& policy, std::span<const std::string> script_nonces,
                          std::span<const std::string> script_hashes,
                          std::span<const std::string> style_nonces,
                          std::span<const std::string> style_hashes) {
    ContentPolicy out = policy;
    extend(out, "script-src", script_nonces, script_hashes);
    extend(out, "style-src", style_nonces, style_hashes);
    return out;
}

base::Result<AssetAnswer> serve_asset(const AssetTable& table, const ContentPolicy& policy,
                                      std::string_view request_path) {
    const std::string key = asset_key(request_path);
    const AssetEntry* entry = nullptr;
    // "/docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html". As the entry
    // found may have another key than the request, the content type and page hashes below go by
    // `entry->key`.
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        entry = table.find(candidate);
        if (entry)
            break;
    }
    if (!entry)
        return base::fail("asset not found: " + key);

    AssetAnswer answer;
    answer.key = std::string(entry->key);
    VESK_TRY_ASSIGN(answer.body, brotli_decompress(entry->data, entry->size));
    answer.content_type = content_type_for(entry->key);
    if (ends_with(entry->key, ".html")) {
        // The nonces must be filled in before the policy is built, since the policy has to name
        // the very numbers now in the body.
        const auto script_nonces = fill_nonces(answer.body, kScriptNoncePlaceholder);
        const auto style_nonces = fill_nonces(answer.body, kStyleNoncePlaceholder);
        // A copy, because the page's own hashes are appended and the table serves later requests
        // too.
        std::vector<std::string> script_hashes = table.hashes().global;
        for (const auto& h : table.page_hashes(entry->key))
            script_hashes.push_back(h);
        answer.policy = page_policy(policy, script_nonces, script_hashes, style_nonces, {}).text();
    }
    return answer;
}

}  // namespace vesk::shell
