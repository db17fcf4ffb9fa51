#pragma once

// The browser host's address kept from one start to the next, so that a bookmark and
// the page's stored preferences (kept by the browser per address) outlive a restart:
// one line, "http://127.0.0.1:PORT/#t=TOKEN", in a file of mode 0600, the same form as
// the token file a start is asked for.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesk::platform::http {

struct KeptAddress {
    std::uint16_t port = 0;
    std::string token;  // 64 hexadecimal digits
};

// "http://127.0.0.1:PORT/#t=TOKEN" with a port from 1 to 65535 and a token of 64
// hexadecimal digits; none for anything else.
std::optional<KeptAddress> parse_address(std::string_view line);

// The address in `file`; none when the file is missing, not private to its owner, or
// holds something else.
std::optional<KeptAddress> read_kept_address(const std::filesystem::path& file);

// Writes `line` and a line break to a new file of mode 0600 in the folder of `file`,
// which then takes the place of `file`: whatever had that name (a file of any owner or
// mode, a link) is replaced, not written into.
base::Result<void> write_private_line(const std::filesystem::path& file, std::string_view line);

}  // namespace vesk::platform::http
