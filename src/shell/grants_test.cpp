#include "shell/grants.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace vesk::shell {
namespace {

TEST(Grants, TheSetByPlugin) {
    std::map<std::string, int> per_plugin;
    std::string_view previous;
    for (const CommandGrant& g : command_grants()) {
        EXPECT_LT(previous, g.key);  // sorted and unique
        previous = g.key;
        ASSERT_TRUE(g.key.starts_with("plugin:"));
        const auto bar = g.key.find('|');
        ASSERT_NE(bar, std::string_view::npos);
        ++per_plugin[std::string(g.key.substr(7, bar - 7))];
        ASSERT_EQ(g.windows.size(), 1u);
        EXPECT_EQ(g.windows[0], "main");
    }
    EXPECT_EQ(command_grants().size(), 107u);
    const std::map<std::string, int> expected = {
        {"app", 9},       {"dialog", 1}, {"drag", 1},    {"event", 4},   {"image", 5},
        {"menu", 22},     {"opener", 2}, {"os", 1},      {"path", 8},    {"process", 1},
        {"resources", 1}, {"tray", 12},  {"updater", 4}, {"webview", 4}, {"window", 32},
    };
    EXPECT_EQ(per_plugin, expected);
}

TEST(Grants, Check) {
    struct Case {
        const char* key;
        const char* window;
        bool local;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:window|minimize", "main", true, true},
        {"plugin:window|toggle_maximize", "main", true, true},
        {"plugin:window|close", "main", true, true},
        {"plugin:window|start_dragging", "main", true, true},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:window|set_always_on_top", "main", true, false},
        {"plugin:dialog|open", "main", true, true},
        {"plugin:dialog|save", "main", true, false},
        {"plugin:dialog|message", "main", true, false},
        {"plugin:process|restart", "main", true, true},
        {"plugin:process|exit", "main", true, false},
        {"plugin:global-shortcut|register", "main", true, false},
        {"plugin:updater|check", "main", true, true},
        {"plugin:Window|minimize", "main", true, false},
        {"plugin:window|minimize", "other", true, false},
        {"plugin:window|minimize", "main2", true, false},
        {"plugin:window|minimize", "main", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(check_grant(c.key, c.window, c.local) != nullptr, c.allowed)
            << c.key << " " << c.window << " " << c.local;
    }
    EXPECT_TRUE(is_framework_command("plugin:app|version"));
    EXPECT_FALSE(is_framework_command("play"));
}

TEST(Grants, OpenerScope) {
    for (const char* url : {"https://example.org/x?y", "http://a", "mailto:a@b.c", "tel:+123"}) {
        EXPECT_TRUE(opener_url_allowed(url)) << url;
    }
    for (const char* url : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "https:/x",
                            "HTTPS://x", "vesk://localhost/", ""}) {
        EXPECT_FALSE(opener_url_allowed(url)) << url;
    }
    EXPECT_TRUE(label_matches("ma*", "main"));
    EXPECT_TRUE(label_matches("m?in", "main"));
    EXPECT_FALSE(label_matches("main", "mainx"));
}

}  // namespace
}  // namespace vesk::shell
