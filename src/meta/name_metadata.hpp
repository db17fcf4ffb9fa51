#pragma once

// What a sample's file name and folder names say: an explicit tempo, bare numbers that
// may be a tempo, a key, a loop or one-shot hint, a category, tags and the words. The
// file name has priority over the folders, nearer folders over farther ones.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::meta {

struct NameMetadata {
    std::optional<double> bpm;           // a number written next to "bpm"
    std::vector<double> bpm_candidates;  // bare numbers of the name, last one first
    std::vector<std::string> tags;       // name tags, then folder tags, no duplicates
    std::vector<std::string> words;      // the name's words, then new folder words
    std::optional<std::string> category;
    std::uint8_t key_mode = 255;  // 0 major, 1 minor, 2 root note, 255 none
    std::uint8_t key_pc = 0;
    std::uint8_t kind = 255;  // 0 one-shot, 1 loop, 255 none
};

// name: the file stem; folders: the folder's segments relative to the source root,
// outermost first. Safe to call from any thread.
NameMetadata parse_name_metadata(std::string_view name, const std::vector<std::string>& folders);

// "," reads as "."; a decimal number from 50 to 220, else none.
std::optional<double> parse_bpm_number(std::string_view text);

// The compiled pattern for a number written before or after "bpm" (case-insensitive,
// Unicode digits and spaces). Built once on first use, shared by all threads.
class BpmRegex {
  public:
    // For each successive match from the start of the text: the number it captured.
    // Stops after the first match when first_only is set. Invalid UTF-8 reads as U+FFFD.
    std::vector<std::string> numbers(std::string_view text, bool first_only) const;

    BpmRegex(const BpmRegex&) = delete;
    BpmRegex& operator=(const BpmRegex&) = delete;

  private:
    BpmRegex();
    ~BpmRegex();
    friend const BpmRegex& bpm_name_regex();
    struct Compiled;
    Compiled* compiled_;
};

const BpmRegex& bpm_name_regex();

}  // namespace vesk::meta
