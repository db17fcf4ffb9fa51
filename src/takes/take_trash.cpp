/*
 * Runs one Trash request on a thread of its own and waits for the result, turning a failed start,
 * a throw or an empty trash function into the same error.
 */
#include "takes/take_trash.hpp"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vesk::takes {

base::Result<> trash_in_background(const TrashFiles& trash,
                                   std::vector<std::filesystem::path> paths) {
    if (paths.empty())
        return {};
    std::optional<base::Result<>> answer;
    try {
        // The references stay valid because join comes before the return. An exception that left
        // this lambda would end the whole program, hence the inner catch.
        std::thread mover([&trash, &answer, paths = std::move(paths)] {
            try {
                if (trash)
                    answer = trash(paths);
            } catch (...) {
                // No answer: reported below.
            }
        });
        mover.join();
    } catch (const std::system_error&) {
        return base::fail("Couldn't reach the Trash");
    }
    if (!answer)
        return base::fail("Couldn't reach the Trash");
    return *answer;
}

}  // namespace vesk::takes
