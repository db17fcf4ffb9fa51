#include "platform/desktop/sound_settings.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::desktop {
namespace {

namespace fs = std::filesystem;

// A program on PATH that writes its arguments, one per line, to a file.
void fake_program(const test::TempDir& dir, const std::string& name) {
    const fs::path path =
        dir.write("bin/" + name, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \""
                                     + (dir / (name + ".args")).string() + "\"\n");
    chmod(path.c_str(), 0755);
}

std::string wait_for_file(const fs::path& path) {
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

  private:
    std::string old_;
};

TEST(SoundSettings, StartsTheFirstInstalledProgramWithItsFixedArguments) {
    test::TempDir dir;
    const ScopedPath path((dir / "bin").string());
    // Nothing installed: no such setting here.
    auto none = open_sound_settings();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    // KDE's is skipped for lack of it; the volume control is started on its input page.
    fake_program(dir, "pavucontrol");
    auto opened = open_sound_settings();
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(*opened);
    EXPECT_EQ(wait_for_file(dir / "pavucontrol.args"), "--tab=4\n");

    // GNOME's comes first when both are there; an argument with shell characters stays
    // one argument.
    fake_program(dir, "gnome-control-center");
    ASSERT_TRUE(open_sound_settings());
    EXPECT_EQ(wait_for_file(dir / "gnome-control-center.args"), "sound\n");
    fake_program(dir, "odd");
    ASSERT_TRUE(open_sound_settings({{{"odd", "a b; touch x", "$(id)"}}}));
    EXPECT_EQ(wait_for_file(dir / "odd.args"), "a b; touch x\n$(id)\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

}  // namespace
}  // namespace vesk::platform::desktop
