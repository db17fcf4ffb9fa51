/*
 * Checks the folder lookups by changing the process environment under a ScopedHome, from fully set
 * variables down to no HOME at all. The expected paths show the order of preference: the variable,
 * then user-dirs.dirs for music, then a folder below home.
 */
#include "platform/desktop/xdg_folders.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::desktop {
namespace {

TEST(XdgFolders, XdgMapping) {
    test::ScopedHome home;
    EXPECT_EQ(*roaming_data_dir("local.brimloft.rururazer"),
              home.data_home() / "local.brimloft.rururazer");
    EXPECT_EQ(*local_data_dir("local.brimloft.rururazer"),
              home.cache_home() / "local.brimloft.rururazer");
    EXPECT_EQ(*music_dir(), home.music());

    // Unset or relative XDG folders fall back below the home folder.
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    ::unsetenv("XDG_MUSIC_DIR");
    // An unset variable and a relative one are treated alike.
    EXPECT_EQ(*roaming_data_dir("id"), home.home() / ".local/share/id");
    EXPECT_EQ(*local_data_dir("id"), home.home() / ".cache/id");
    EXPECT_EQ(*music_dir(), home.home() / "Music");  // no user-dirs.dirs: the fallback
    EXPECT_FALSE(xdg_music_dir());
}

TEST(XdgFolders, UserDirsAndNoHome) {
    test::ScopedHome home;
    ::unsetenv("XDG_MUSIC_DIR");
    const auto config = home.home() / ".config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::filesystem::create_directories(config);
    {
        std::ofstream out(config / "user-dirs.dirs");
        // The comment line has to be passed over, and $HOME replaced, to arrive at the folder
        // expected below.
        out << "# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n";
    }
    EXPECT_EQ(*music_dir(), home.home() / "Musik");

    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // With both variables gone there is no folder left to build on, so the home folder's error
    // comes through.
    EXPECT_EQ(roaming_data_dir("id").error().message, "unknown path");
    EXPECT_FALSE(music_dir_fallback());
}

}  // namespace
}  // namespace vesk::platform::desktop
