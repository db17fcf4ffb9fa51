#include "base/diagnostics.hpp"

#include <cstdio>
#include <string>

namespace vesk::base {

void diag(std::string_view text) {
    diag(text, {});
}

void diag(std::string_view text, std::string_view error) {
    // One write per line so that lines of concurrent threads never interleave.
    std::string line;
    line.reserve(6 + text.size() + error.size() + 1);
    line.append("vesk: ").append(text).append(error);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace vesk::base
