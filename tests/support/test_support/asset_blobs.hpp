#pragma once

// Test assets: an asset table's entries made from texts, compressed as the embedded
// table is.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>

#include "shell/assets.hpp"

namespace vesk::shell::testing {

// The entries point into the blobs: keep them alive as long as the table.
struct AssetBlobs {
    std::deque<std::vector<unsigned char>> data;
    std::deque<std::string> keys;
    std::vector<AssetEntry> entries;

    void add(std::string key, const std::string& text) {
        std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
        std::size_t size = out.size();
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                              reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                              out.data());
        out.resize(size);
        data.push_back(std::move(out));
        keys.push_back(std::move(key));
        entries.push_back(AssetEntry{keys.back(), data.back(), text.size()});
    }
};

}  // namespace vesk::shell::testing
