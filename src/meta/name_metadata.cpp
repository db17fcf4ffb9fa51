/*
 * Reads tempo, key, kind, category, tags and words out of one sample name and its folder names.
 * The name is cut into tokens once, and bare-number candidates, key and words come from those
 * tokens, while the explicit tempo is searched in the raw text with a shared PCRE2 pattern. Key,
 * kind, category and tempo fall back to the folders separately, innermost first, so one result can
 * mix sources. Tags and words are merged instead of chosen.
 */
#include "meta/name_metadata.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

#include <pcre2.h>

#include "base/diagnostics.hpp"
#include "keys/key_in_text.hpp"
#include "keys/text.hpp"
#include "meta/name_words.hpp"
#include "meta/name_words_detail.hpp"
#include "meta/word_tables.hpp"

namespace vesk::meta {
namespace {

// Group 1 holds a number before "bpm", group 2 one after it. The guards around the number stop a
// match inside a longer one: "1120bpm" and "bpm 1200" give nothing, and in "v1.120bpm" the dot
// before 120 rules it out.
constexpr std::string_view kBpmPattern =
    R"((?i)(?:^|[^0-9.])(\d{2,3}(?:[.,]\d{1,2})?)\s*[-_ ]?\s*bpm|bpm\s*[-_ ]?\s*(\d{2,3}(?:[.,]\d{1,2})?)(?:[^0-9]|$))";

// Names are short; the limit only guards against a pathological subject.
constexpr uint32_t kMatchLimit = 100'000;

// Words after which a bare number is a counter, not a tempo ("Vol 100", "Track 128").
constexpr std::array<std::string_view, 9> kCandidateStopWords = {
    "v", "no", "pt", "vol", "kit", "take", "part", "track", "volume"};

bool all_ascii_digits(std::string_view token) {
    return !token.empty()
           && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Searches the growing list, so repeats inside items collapse too, while duplicates already in
// into stay: {snare, snare, 2} plus {snare, hits} gains only hits.
void append_missing(std::vector<std::string>& into, const std::vector<std::string>& items) {
    for (const std::string& item : items)
        if (std::find(into.begin(), into.end(), item) == into.end())
            into.push_back(item);
}

}  // namespace

// A null code marks a failed compile; numbers() tests it before using the context, which is then
// null too.
struct BpmRegex::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
};

BpmRegex::BpmRegex() : compiled_(new Compiled) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UCP widens \d and \s to Unicode, so full-width digits match here and are turned away
    // later by parse_bpm_number.
    compiled_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kBpmPattern.data()), kBpmPattern.size(),
                      PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (!compiled_->code) {
        // The pattern is fixed; this only happens with a PCRE2 built without Unicode.
        base::diag("cannot compile the tempo pattern of names");
        return;
    }
    // JIT is only a speed-up; without it the interpreter runs the same pattern.
    (void)pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);
    compiled_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(compiled_->context, kMatchLimit);
}

BpmRegex::~BpmRegex() {
    pcre2_match_context_free(compiled_->context);
    pcre2_code_free(compiled_->code);
    delete compiled_;
}

std::vector<std::string> BpmRegex::numbers(std::string_view text, bool first_only) const {
    std::vector<std::string> found;
    if (!compiled_->code)
        return found;
    // Frees the scratch block when its thread ends.
    struct MatchData {
        pcre2_match_data* data;
        ~MatchData() { pcre2_match_data_free(data); }
    };
    // Each thread has its own scratch space; the compiled pattern is shared read-only.
    thread_local MatchData scratch{pcre2_match_data_create(3, nullptr)};
    // PCRE2_NO_UTF_CHECK below skips validation, and matching invalid UTF-8 that way is undefined,
    // so the text must be converted first.
    const std::string subject = keys::valid_utf8(text);
    const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    PCRE2_SIZE start = 0;
    while (start <= subject.size()) {
        const int rc = pcre2_match(compiled_->code, s, subject.size(), start, PCRE2_NO_UTF_CHECK,
                                   scratch.data, compiled_->context);
        if (rc < 0)
            break;  // no match, or the match limit was hit
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(scratch.data);
        // rc is the highest group set plus one: 2 when the number came first, 3 when it came after
        // "bpm", with group 1 then unset.
        for (int group = 1; group <= 2; ++group) {
            if (rc > group && ovector[2 * group] != PCRE2_UNSET) {
                found.emplace_back(subject, ovector[2 * group],
                                   ovector[2 * group + 1] - ovector[2 * group]);
                break;
            }
        }
        if (first_only)
            break;
        // Matches are never empty, so the next search starts where this one ended.
        if (ovector[1] <= start)
            break;
        start = ovector[1];
    }
    return found;
}

const BpmRegex& bpm_name_regex() {
    static const BpmRegex regex;
    return regex;
}

std::optional<double> parse_bpm_number(std::string_view text) {
    std::string number(text);
    std::replace(number.begin(), number.end(), ',', '.');
    std::string_view digits = number;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    // Written as a negated range so that NaN, which from_chars accepts, is refused as well.
    if (!(value >= 50.0 && value <= 220.0))
        return std::nullopt;
    return value;
}

NameMetadata parse_name_metadata(std::string_view name, const std::vector<std::string>& folders) {
    NameMetadata meta;
    const auto tokens = split_name_tokens(name);
    auto words = detail::words_of_tokens(tokens);
    const BpmRegex& regex = bpm_name_regex();

    // The first number in range wins: "Loop 12bpm 120bpm" drops 12 and takes 120.
    for (const std::string& number : regex.numbers(name, false)) {
        if ((meta.bpm = parse_bpm_number(number)))
            break;
    }
    // A folder gets one try: if its first number is out of range, the search moves outward.
    for (auto folder = folders.rbegin(); !meta.bpm && folder != folders.rend(); ++folder) {
        const auto numbers = regex.numbers(*folder, true);
        if (!numbers.empty())
            meta.bpm = parse_bpm_number(numbers.front());
    }

    // Runs backwards to put the last number first. "0128" drops out by its leading zero and "808"
    // at the range check; "120bpm" still gives 120, since the split cuts it from the letters.
    for (std::size_t j = tokens.size(); j-- > 0;) {
        const std::string& token = tokens[j];
        if (!all_ascii_digits(token) || token.front() == '0')
            continue;
        if (j > 0) {
            const std::string previous = keys::lower_text(tokens[j - 1]);
            if (std::find(kCandidateStopWords.begin(), kCandidateStopWords.end(), previous)
                != kCandidateStopWords.end())
                continue;
        }
        if (const auto bpm = parse_bpm_number(token))
            meta.bpm_candidates.push_back(*bpm);
    }

    std::vector<std::vector<std::string>> folder_tokens;  // innermost first
    folder_tokens.reserve(folders.size());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        folder_tokens.push_back(split_name_tokens(*folder));

    // A root note in the name itself does count and ends the search, so "Lead C" ignores a "C
    // minor" folder.
    auto key = keys::find_key_in_text(tokens);
    for (std::size_t i = 0; !key && i < folder_tokens.size(); ++i) {
        // A bare root note in a folder name ("C") says too little to count.
        const auto folder_key = keys::find_key_in_text(folder_tokens[i]);
        if (folder_key && (folder_key->mode == keys::kMajor || folder_key->mode == keys::kMinor))
            key = folder_key;
    }
    if (key) {
        meta.key_mode = key->mode;
        meta.key_pc = key->pc;
    }

    std::vector<std::vector<std::string>> folder_words;  // innermost first
    folder_words.reserve(folders.size());
    for (const auto& ft : folder_tokens)
        folder_words.push_back(detail::words_of_tokens(ft));

    meta.kind = kind_from_words(words);
    for (std::size_t i = 0; meta.kind == kKindHintNone && i < folder_words.size(); ++i)
        meta.kind = kind_from_words(folder_words[i]);

    meta.category = category_from_words(words);
    for (std::size_t i = 0; !meta.category && i < folder_words.size(); ++i)
        meta.category = category_from_words(folder_words[i]);

    meta.tags = tags_from_words(words);
    for (const auto& fw : folder_words)
        append_missing(meta.tags, tags_from_words(fw));

    // Moved only now, because kind, category and tags above read it. The name's own repeats are
    // kept.
    meta.words = std::move(words);
    for (const auto& fw : folder_words)
        append_missing(meta.words, fw);
    return meta;
}

}  // namespace vesk::meta
