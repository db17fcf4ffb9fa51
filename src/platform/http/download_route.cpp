#include "platform/http/download_route.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/parse_budget.hpp"
#include "base/json/value.hpp"
#include "platform/http/access_checks.hpp"
#include "platform/http/connection_server.hpp"
#include "shell/call.hpp"

namespace vesk::platform::http {
namespace {

// What the page may take as a download: the files it would drag out.
const char* download_type(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    static const std::pair<const char*, const char*> kTypes[] = {
        {".wav", "audio/wav"},   {".wave", "audio/wav"},  {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"}, {".aifc", "audio/aiff"}, {".flac", "audio/flac"},
        {".mp3", "audio/mpeg"},  {".ogg", "audio/ogg"},   {".oga", "audio/ogg"},
        {".m4a", "audio/mp4"},   {".caf", "audio/x-caf"}, {".mid", "audio/midi"},
        {".midi", "audio/midi"},
    };
    for (const auto& [e, type] : kTypes) {
        if (ext == e)
            return type;
    }
    return nullptr;
}

// An absolute path in its normal form, without NUL bytes: no "." or ".." parts, no
// doubled or trailing separators. (open() would stop at a NUL that the extension check
// read past.)
bool plain_file_path(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.back() == '/'
        || path.find('\0') != std::string::npos || path.find("//") != std::string::npos)
        return false;
    for (const auto& part : std::filesystem::path(path).relative_path()) {
        if (part == "." || part == "..")
            return false;
    }
    return true;
}

// The path the kernel holds for an open file; empty when it cannot say.
std::filesystem::path opened_path(int fd) {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::filesystem::path() : path;
}

// Content-Disposition for a file name of any bytes: an ASCII fallback and the UTF-8 name.
std::string attachment(const std::string& name) {
    std::string ascii, encoded;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : name) {
        const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ';
        ascii += plain && c < 0x80 ? static_cast<char>(c) : '_';
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace

void answer_download(const AccessChecks& access, const DownloadFilter& allowed,
                     const httplib::Request& req, httplib::Response& res) {
    if (!access.authorised(req)) {
        res.status = 401;
        return;
    }
    // Read within the share its body was given, as a call's is; a body that holds more
    // than a path's worth is refused, not read whole.
    base::Result<json::Value> parsed = base::fail("");
    if (shell::CallMemory* memory = ConnectionServer::request_memory()) {
        parsed = json::parse_text_within(req.body, memory->values);
    } else if (auto own = shell::reserve_call_memory(req.body.size())) {
        parsed = json::parse_text_within(req.body, own->values);
    }
    std::string path;
    if (parsed && parsed->is_object()) {
        auto p = parsed->find("path");
        if (p != parsed->end() && p->is_string())
            path = p->get_ref<const std::string&>();
    }
    parsed = base::fail("");
    std::string().swap(const_cast<std::string&>(req.body));
    ConnectionServer::release_request_memory();
    if (!plain_file_path(path) || !download_type(path)) {
        res.status = 400;
        return;
    }
    // Links resolved first: what is checked is the file the bytes come from.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        res.status = 404;
        return;
    }
    const std::filesystem::path real(resolved);
    std::free(resolved);
    const char* type = download_type(real);
    if (!type || !allowed || !allowed(path, real)) {
        res.status = 403;
        return;
    }
    // Not blocking: a FIFO under an audio name must not hold the thread.
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        res.status = 404;
        return;
    }
    auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    // A folder on the way swapped for a link since the check opens another file.
    if (opened_path(fd) != real) {
        res.status = 403;
        return;
    }
    res.set_header("Content-Disposition",
                   attachment(std::filesystem::path(path).filename().string()));
    res.set_header("Cache-Control", "no-store");
    res.set_content_provider(
        static_cast<std::size_t>(st.st_size), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            const std::size_t want = std::min(length, sizeof buffer);
            const ssize_t n = ::pread(*file, buffer, want, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            return sink.write(buffer, static_cast<std::size_t>(n));
        });
}

}  // namespace vesk::platform::http
