#pragma once

// Managed state, looked up by its type. The start-up hands the one AppState over
// once; until then a command that asks for it is refused with the missing-state
// text. Lookups and the one hand-over may race, so a lock guards the map.

#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "base/result.hpp"
#include "shell/frame_texts.hpp"

namespace vesk::shell {

class StateRegistry {
  public:
    // Keeps the first state of a type; a second hand-over of the same type is ignored
    // and answers false.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // The state, or the missing-state rejection naming the parameter and the command.
    template <class T>
    base::Result<std::shared_ptr<T>> get(std::string_view param, std::string_view command) const {
        if (auto state = find<T>())
            return state;
        return base::fail(state_not_managed(param, command));
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vesk::shell
