/*
 * Turns free text into file names and moves a finished file to a name nobody else holds. Text is
 * decoded one code point at a time into a single buffer, which is then cut to the part between the
 * outer white space; a variation name is joined from two pieces cleaned this way. The move chooses
 * a name and then renames without replacing, so losing the name to another writer only leads to
 * another try.
 */
#include "render/file_names.hpp"

#include <system_error>

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/files.hpp"

namespace vesk::render {

namespace fs = std::filesystem;

namespace {

// Code points of `text`, each with its byte range; bytes that are no UTF-8 count as
// U+FFFD but are copied as they are.
template <class F>
void each_code_point(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // The macro itself moves `i` past the sequence, which is why the loop has no step of its
        // own, and sets `c` below zero for ill-formed bytes.
        U8_NEXT(s, i, n, c);
        f(c < 0 ? 0xFFFD : c,
          text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

bool forbidden(UChar32 c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return c <= 31 || (c >= 127 && c <= 159);
    }
}

}  // namespace

// For "  Kick: Hard?  " the buffer becomes "  Kick- Hard-  " with begin 2 and end 13, and the
// result is "Kick- Hard-".
std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t begin = std::string::npos, end = 0;  // the bytes past trimmed white space
    each_code_point(text, [&](UChar32 c, std::string_view bytes) {
        const std::size_t at = out.size();
        if (forbidden(c)) {
            out += '-';
        } else {
            out += bytes;
            // White space is copied without moving `end`: a later visible character takes it in,
            // otherwise it falls off the end. A tab or U+0085 never gets here, as forbidden() has
            // already made it "-".
            if (u_isUWhiteSpace(c))
                return;
        }
        if (begin == std::string::npos)
            begin = at;
        end = out.size();
    });
    if (begin == std::string::npos)
        return {};
    return out.substr(begin, end - begin);
}

std::string variation_file_name(std::string_view name, std::string_view label,
                                std::string_view extension) {
    const std::string clean_name = sanitize_file_name(name);
    const std::string clean_label = sanitize_file_name(label);
    std::string out = clean_name;
    if (!clean_label.empty())
        out += " (" + clean_label + ")";
    out += ".";
    out += extension;
    return out;
}

std::string file_stem_or_sample(const fs::path& path) {
    if (!path.has_filename())
        return "Sample";
    const fs::path stem = path.filename().stem();
    return stem.empty() ? "Sample" : stem.string();
}

base::Result<fs::path> move_into_place(const fs::path& source, const fs::path& dir,
                                       const std::string& name) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return base::fail(ec.message());
    // A name taken between the choice and the move is passed over.
    const std::string taken = std::generic_category().message(EEXIST);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const fs::path target = base::unique_path(dir, name);
        auto moved = base::move_no_replace(source, target);
        if (moved)
            return target;
        // Errors are told apart by their text, so a retry depends on move_no_replace() wording a
        // taken name exactly as the generic category does for EEXIST.
        if (moved.error().message == taken)
            continue;
        // Copied across file systems, but the source could not be removed: the move
        // stands and the source stays.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0)
            return target;
        return base::fail(moved.error().message);
    }
    return base::fail(std::generic_category().message(EEXIST));
}

}  // namespace vesk::render
