#pragma once

// Tag lists as one text column: "," then each tag followed by ",", so ",a,b," holds
// a and b and "," holds none. Tags carry no commas (they are cleaned before they are
// stored), which lets a filter match a whole tag with LIKE '%,tag,%'.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::db {

// The non-empty pieces between commas, as they are, in order.
std::vector<std::string> parse_tag_list(std::string_view text);

std::string tag_list_text(const std::vector<std::string>& tags);
std::string tag_list_text(const std::vector<std::string_view>& tags);

// The marker that separates a full-text row's base text from the user's tags.
inline constexpr std::string_view kUserTagMarker = " |user| ";

// The base text, then the marker and the user tags joined by blanks when the list
// holds any; else the base text alone.
std::string fts_text_with_user_tags(std::string_view base, std::string_view user_tags_text);

}  // namespace vesk::db
