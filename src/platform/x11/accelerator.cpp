/*
 * Reads a key combination from left to right, cutting it at each "+": a part followed by "+" has
 * to be a modifier, and the part with no "+" after it has to be the key and ends the loop.
 * Modifier names set a flag in the result, and the key becomes an X KeySym, where 0 means no such
 * key. The first part that does not fit ends the parse with an error text.
 */
#include "platform/x11/accelerator.hpp"

#include <string>

#include <X11/keysym.h>

namespace vesk::platform::x11 {
namespace {

// Folds only the ASCII letters, so the result does not depend on the locale.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The key's KeySym, or 0.
unsigned long key_sym(std::string_view key) {
    if (key.size() == 1) {
        const char c = key[0];
        // "r" and "R" both give XK_r: a capital does not imply Shift.
        if (c >= 'a' && c <= 'z')
            return XK_a + static_cast<unsigned long>(c - 'a');
        if (c >= 'A' && c <= 'Z')
            return XK_a + static_cast<unsigned long>(c - 'A');
        if (c >= '0' && c <= '9')
            return XK_0 + static_cast<unsigned long>(c - '0');
        return 0;
    }
    if (same_name(key, "Space"))
        return XK_space;
    // The caller refuses empty parts and single characters have returned above, so key[0] and
    // key[1] exist. Two digits at most keep n below 100.
    if (key.size() <= 3 && (key[0] == 'F' || key[0] == 'f')) {
        int n = 0;
        for (char c : key.substr(1)) {
            if (c < '0' || c > '9')
                return 0;
            n = n * 10 + (c - '0');
        }
        // "F24" gives n = 24 and XK_F1 + 23; "F01" falls through to 0 because of its leading zero.
        if (key[1] != '0' && n >= 1 && n <= 24)
            return XK_F1 + static_cast<unsigned long>(n - 1);
    }
    return 0;
}

}  // namespace

base::Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator a;
    std::string_view rest = text;
    for (;;) {
        const std::size_t plus = rest.find('+');
        const std::string_view part = rest.substr(0, plus);
        if (part.empty())
            return base::fail("\"" + std::string(text) + "\" is not a key combination");
        if (plus == std::string_view::npos) {
            a.keysym = key_sym(part);
            if (a.keysym == 0)
                return base::fail("unknown key \"" + std::string(part) + "\"");
            return a;
        }
        bool* flag = nullptr;
        if (same_name(part, "CommandOrControl") || same_name(part, "CmdOrCtrl")
            || same_name(part, "Control") || same_name(part, "Ctrl"))
            flag = &a.control;
        else if (same_name(part, "Alt"))
            flag = &a.alt;
        else if (same_name(part, "Shift"))
            flag = &a.shift;
        else if (same_name(part, "Super"))
            flag = &a.super;
        if (!flag) {
            // A key where a modifier belongs ("R+Shift") or a name nobody knows.
            return base::fail(key_sym(part) ? "\"" + std::string(text) + "\" has more than one key"
                                            : "unknown modifier \"" + std::string(part) + "\"");
        }
        // Spellings of one modifier share a flag, so "Control+Ctrl+R" fails here.
        if (*flag)
            return base::fail("\"" + std::string(part) + "\" is given twice");
        *flag = true;
        rest = rest.substr(plus + 1);
    }
}

}  // namespace vesk::platform::x11
