/*
 * Gives a test a fresh directory that is deleted with its contents at the end and, built on it, a
 * home whose HOME and XDG variables point inside it until the old values are put back. The
 * environment belongs to the whole process, so overlapping homes must end in reverse order.
 */
#include "test_support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace vesk::test {

namespace fs = std::filesystem;

namespace {

// /tmp is often tmpfs; the build tree is on a real disk, so prefer a folder beside it.
fs::path temp_root() {
    // An empty value counts as unset. The folder named must already exist, since mkdtemp creates
    // only the last component.
    if (const char* root = std::getenv("VESK_TEST_TMP"); root && *root)
        return root;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) {
        fs::path root = cwd / "test-tmp";
        fs::create_directories(root, ec);
        if (!ec)
            return root;
    }
    return fs::temp_directory_path();
}

}  // namespace

TempDir::TempDir() {
    std::string templ = (temp_root() / "vesk-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = fs::path(templ);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write permission on the directory, which a test may have taken away.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = path_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

// nullopt marks a variable that was unset, as distinct from one set to an empty string.
struct ScopedHome::Saved {
    std::vector<std::pair<std::string, std::optional<std::string>>> vars;
};

ScopedHome::ScopedHome() : saved_(new Saved) {
    const fs::path h = dir_.path();
    const std::vector<std::pair<std::string, fs::path>> vars = {
        {"HOME", h},
        {"XDG_DATA_HOME", h / ".local/share"},
        {"XDG_CACHE_HOME", h / ".cache"},
        {"XDG_CONFIG_HOME", h / ".config"},
        {"XDG_RUNTIME_DIR", h / "run"},
        {"XDG_MUSIC_DIR", h / "Music"},
    };
    for (const auto& [name, value] : vars) {
        const char* old = std::getenv(name.c_str());
        saved_->vars.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        fs::create_directories(value);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // create_directories follows the umask, often giving 0755, while a runtime directory must be
    // 0700.
    fs::permissions(h / "run", fs::perms::owner_all, fs::perm_options::replace);
}

// This body runs before dir_ is destroyed, so the variables stop naming the directory before it is
// deleted.
ScopedHome::~ScopedHome() {
    for (const auto& [name, value] : saved_->vars) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    delete saved_;
}

}  // namespace vesk::test
