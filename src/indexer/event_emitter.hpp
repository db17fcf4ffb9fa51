#pragma once

// How the indexer's threads reach the interface: an event name ("index-progress",
// "library-changed") and its payload as JSON text ("null" for none). The shell
// supplies one that forwards to every window; it must never block.

#include <functional>
#include <string>
#include <string_view>

namespace vesk::indexer {

using EventEmitter = std::function<void(std::string_view event, std::string_view payload_json)>;

}  // namespace vesk::indexer
