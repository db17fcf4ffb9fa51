#include "takes/take_trash.hpp"

#include <utility>

#include "render/trash.hpp"

namespace vesk::takes {
namespace {

namespace fs = std::filesystem;

// The caller's mover as the render module's Trash, so one thread runner serves both.
class FunctionTrash final : public render::Trash {
  public:
    explicit FunctionTrash(const TrashFiles& move) : move_(move) {}
    base::Result<> move_to_trash(const std::vector<fs::path>& paths) override {
        if (!move_)
            return base::fail("Couldn't reach the Trash");
        return move_(paths);
    }

  private:
    const TrashFiles& move_;
};

}  // namespace

base::Result<> trash_in_background(const TrashFiles& trash, std::vector<fs::path> paths) {
    FunctionTrash mover(trash);
    return render::trash_in_background(mover, std::move(paths));
}

}  // namespace vesk::takes
