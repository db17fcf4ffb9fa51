/*
 * Keeps asset bodies in memory as shared strings, so that later requests for a key reuse the first
 * one's work. Unpacked and brotli forms have separate maps under one mutex, and a caller's body
 * stays valid for as long as it holds the pointer.
 */
#include "platform/http/asset_bodies.hpp"

#include <utility>

namespace vesk::platform::http {

// A failed unpacking is returned and not stored, so the next call tries again.
base::Result<AssetBodies::Body> AssetBodies::plain(const shell::AssetEntry& entry) {
    const std::string key(entry.key);
    {
        std::lock_guard lock(mu_);
        if (auto it = plain_.find(key); it != plain_.end())
            return it->second;
    }
    // Outside the lock: the first answers of two files need not wait for each other.
    VESK_TRY_ASSIGN(std::string bytes, shell::brotli_decompress(entry.data, entry.size));
    auto made = std::make_shared<const std::string>(std::move(bytes));
    std::lock_guard lock(mu_);
    // If two threads unpacked the same file, the first stored body wins and both get it.
    return plain_.try_emplace(key, std::move(made)).first->second;
}

AssetBodies::Body AssetBodies::brotli(const shell::AssetEntry& entry) {
    const std::string key(entry.key);
    std::lock_guard lock(mu_);
    // Copying the packed bytes is brief enough to do under the lock, so each key is copied once.
    auto& body = brotli_[key];
    if (!body)
        body = std::make_shared<const std::string>(reinterpret_cast<const char*>(entry.data.data()),
                                                   entry.data.size());
    return body;
}

}  // namespace vesk::platform::http
