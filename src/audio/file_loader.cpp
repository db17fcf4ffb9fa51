#include "audio/file_loader.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "audio/failure_text.hpp"
#include "base/spawn.hpp"

namespace vesk::audio {

std::optional<std::string> FileLoader::submit(std::uint64_t serial,
                                              std::function<LoadedFiles()> work) {
    std::erase_if(loads_, [](const auto& ended) { return ended->load(std::memory_order_acquire); });
    if (loads_.size() >= kMaxLoads)
        return "too many files are still loading; try again once one has opened";
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto thread = base::spawn_named(
        "vesk-load", [serial, work = std::move(work), done = done_, ended]() mutable {
            LoadedFiles result;
            try {
                result = work();
            } catch (const std::exception& e) {
                result = LoadedFiles{};
                result.error = failure_text(e);
            }
            result.serial = serial;
            // What it holds is freed here, not on the engine thread, when nobody wants it.
            work = nullptr;
            (void)done.send(std::move(result));
            ended->store(true, std::memory_order_release);
        });
    if (!thread)
        return thread.error().message;
    thread->detach();
    loads_.push_back(std::move(ended));
    return std::nullopt;
}

}  // namespace vesk::audio
