#pragma once

#include <filesystem>
#include <string>

namespace vesk::test {

// A fresh folder on a real disk (not tmpfs, where GIO's Trash answers "not
// supported"), removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `bytes` to `name` (folders made as needed) and returns the full path.
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;

  private:
    std::filesystem::path path_;
};

// Points HOME and the XDG folders (data, cache, config, runtime, music) at a
// temporary folder while it lives, and puts the old values back afterwards.
class ScopedHome {
  public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& home() const { return dir_.path(); }
    std::filesystem::path data_home() const { return dir_.path() / ".local/share"; }
    std::filesystem::path cache_home() const { return dir_.path() / ".cache"; }
    std::filesystem::path music() const { return dir_.path() / "Music"; }

  private:
    TempDir dir_;
    struct Saved;
    Saved* saved_;
};

}  // namespace vesk::test
