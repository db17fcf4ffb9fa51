/*
 * Converts tags between a list and their comma-delimited text, and builds the full-text row from
 * base text and user tags. Parsing skips empty pieces, so it reads back what joining wrote.
 */
#include "db/tag_list.hpp"

namespace vesk::db {

std::vector<std::string> parse_tag_list(std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        // The outer commas of ",a,b," leave empty pieces at both ends, which are dropped here.
        if (end > start)
            tags.emplace_back(text.substr(start, end - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return tags;
}

namespace {
template <class List>
std::string join_tags(const List& tags) {
    // The leading comma is there even without tags, so an empty list gives ",".
    std::string out = ",";
    for (const auto& tag : tags) {
        out += tag;
        out += ',';
    }
    return out;
}
}  // namespace

std::string tag_list_text(const std::vector<std::string>& tags) {
    return join_tags(tags);
}
std::string tag_list_text(const std::vector<std::string_view>& tags) {
    return join_tags(tags);
}

std::string fts_text_with_user_tags(std::string_view base, std::string_view user_tags_text) {
    const auto tags = parse_tag_list(user_tags_text);
    std::string out(base);
    if (tags.empty())
        return out;
    // "kick" with ",a,b," becomes "kick |user| a b".
    out += kUserTagMarker;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (i > 0)
            out += ' ';
        out += tags[i];
    }
    return out;
}

}  // namespace vesk::db
