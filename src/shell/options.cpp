#include "shell/options.hpp"

#include <charconv>

namespace vesk::shell {

base::Result<ProgramOptions> parse_options(std::span<const std::string> args) {
    ProgramOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string_view name) -> base::Result<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (a.starts_with(prefix))
                return a.substr(prefix.size());
            if (i + 1 >= args.size())
                return base::fail(std::string(name) + " needs a value");
            return args[++i];
        };
        if (a == "--serve") {
            out.serve = true;
        } else if (a == "--new-token") {
            out.new_token = true;
        } else if (a == "--test-hooks") {
            out.test_hooks = true;
        } else if (a == "--port" || a.starts_with("--port=")) {
            VESK_TRY_ASSIGN(const std::string text, value("--port"));
            unsigned port = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
            if (ec != std::errc() || end != text.data() + text.size() || port > 65535) {
                return base::fail("--port takes a number from 0 to 65535");
            }
            out.port = static_cast<std::uint16_t>(port);
        } else if (a == "--token-file" || a.starts_with("--token-file=")) {
            VESK_TRY_ASSIGN(out.token_file, value("--token-file"));
            if (out.token_file->empty())
                return base::fail("--token-file needs a value");
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--") {
            out.files.insert(out.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             args.end());
            break;
        } else if (a.starts_with("-")) {
            return base::fail("unknown option " + a);
        } else {
            out.files.push_back(a);
        }
    }
    if (out.serve && !out.files.empty())
        return base::fail("files are opened in the window; --serve takes none");
    return out;
}

}  // namespace vesk::shell
