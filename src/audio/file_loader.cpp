/*
 * Admits loads against two bounds, runs each on a detached thread and learns of its end through an
 * atomic flag the two share. The load threads never touch the list, which has no lock, so calls on
 * one loader must not overlap. Ended entries stay listed until the next count or let_go sweeps
 * them out.
 */
#include "audio/file_loader.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "audio/failure_text.hpp"
#include "base/spawn.hpp"

namespace vesk::audio {

void FileLoader::forget_ended() {
    std::erase_if(loads_, [](const Load& l) { return l.ended->load(std::memory_order_acquire); });
}

void FileLoader::let_go() {
    for (Load& l : loads_)
        l.wanted = false;
    forget_ended();
}

std::size_t FileLoader::running() {
    forget_ended();
    return loads_.size();
}

std::size_t FileLoader::wanted() {
    forget_ended();
    return static_cast<std::size_t>(
        std::count_if(loads_.begin(), loads_.end(), [](const Load& l) { return l.wanted; }));
}

std::optional<std::string> FileLoader::submit(std::uint64_t serial, std::string folder,
                                              std::function<LoadedFiles()> work) {
    if (wanted() >= kMaxLoads)
        return "too many files are still loading; try again once one has opened";
    // wanted() has just swept the list, so its size here counts only loads not yet flagged as
    // ended.
    if (loads_.size() >= kMaxRunning) {
        // With 24 running, a file in a folder none of them uses may take places 25 to 32; an empty
        // folder name gets no spare place.
        const bool beside_stuck = folder.empty()
                                  || std::any_of(loads_.begin(), loads_.end(),
                                                 [&](const Load& l) { return l.folder == folder; });
        if (beside_stuck || loads_.size() >= kMaxRunning + kSpareRunning)
            return "too many files that do not answer are still opening; try again once "
                   "their drive answers";
    }
    // Counted before its thread starts, so a thread that runs is always counted.
    loads_.push_back({std::make_shared<std::atomic<bool>>(false), std::move(folder), true});
    auto thread = base::spawn_named("vesk-load", [serial, work = std::move(work), done = done_,
                                                  ended = loads_.back().ended]() mutable {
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
        // Set after the send: the release pairs with forget_ended's acquire, so a load swept out
        // has already sent its result.
        ended->store(true, std::memory_order_release);
    });
    if (!thread) {
        // Nothing has changed the list since the push, so the last entry is this load's.
        loads_.pop_back();
        return thread.error().message;
    }
    thread->detach();
    return std::nullopt;
}

}  // namespace vesk::audio
