#include "shell/downloadable.hpp"

#include <iterator>
#include <system_error>

#include "db/sample_paths.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

// The folder with its links resolved; empty when it does not exist.
fs::path real_folder(const fs::path& dir) {
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    return ec ? fs::path() : real;
}

bool below_real(const fs::path& real, const fs::path& dir) {
    const fs::path folder = real_folder(dir);
    return !folder.empty() && lies_below(real, folder);
}

// A listed sample at `path` whose source folder holds the file's real path.
bool listed_in_its_source(const AppState& state, const fs::path& path, const fs::path& real) {
    auto source = db::source_path_of_sample(*state.db, path.string());
    return source && *source && below_real(real, fs::path(**source));
}

}  // namespace

bool lies_below(const fs::path& path, const fs::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty() && std::next(d) == dir.end())
            break;  // the trailing separator of "/a/b/"
        if (p == path.end() || *p != *d)
            return false;
    }
    return p != path.end() && !p->empty();
}

bool downloadable_file(const AppState& state, const fs::path& requested, const fs::path& real) {
    const fs::path saved = resolve_saved_sounds_dir(state);
    for (const fs::path& own : {state.renders_dir, saved / "Renders", state.takes_dir}) {
        if (below_real(real, own))
            return true;
    }
    return listed_in_its_source(state, requested, real)
           || (real != requested && listed_in_its_source(state, real, real));
}

}  // namespace vesk::shell
