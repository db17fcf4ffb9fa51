/*
 * Turns the text typed into a search into filter settings and FTS5 match expressions. The text is
 * split at white space; a word of the form name:value is tried as a field word that sets filters,
 * and a word that is no field word or does not parse is cut into pieces and becomes a full-text
 * term, required or, after a minus, excluded. Search limits are tested in a separate call that
 * runs the same preparation just to count the pieces, so both see a text the same way. Building a
 * query does not test them itself.
 */
#include "db/search_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_set>
#include <vector>

#include "db/unicode_text.hpp"
#include "keys/key_names.hpp"
#include "meta/name_words.hpp"
#include "meta/word_tables.hpp"

namespace vesk::db {

namespace {

// Changes A to Z only. The bytes of a multi-byte UTF-8 character lie outside that range and pass
// through, so the length stays the same.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// A text shorter than the prefix gives false: substr clamps the count, and the shorter piece
// compares unequal.
bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}
// The size test must come first. With a longer suffix the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A decimal floating-point number, the whole text: optional sign, digits with an
// optional fraction and exponent, or inf/infinity/nan.
std::optional<double> parse_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    // from_chars takes no leading plus, so it is dropped here. A second sign is refused, or "+-5"
    // would read as -5.
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-' || s.front() == '+')
            return std::nullopt;
    }
    double value = 0.0;
    const auto* end = s.data() + s.size();
    const auto [ptr, ec] = std::from_chars(s.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end) {
        // from_chars rejects "5." and ".5" forms on some inputs? It accepts both; what
        // remains is out-of-range values, which read as infinities.
        if (ec == std::errc::result_out_of_range && ptr == end)
            return (s.front() == '-') ? -HUGE_VAL : HUGE_VAL;
        return std::nullopt;
    }
    return value;
}

// An end without a value is open: ">=120" gives min 120 and no max.
struct Range {
    std::optional<double> min;
    std::optional<double> max;
};

// The range forms shared by tempo and duration words. `widen` gives the range of a
// single value (or of a range whose two ends are equal).
std::optional<Range> parse_range(std::string_view value,
                                 const std::function<std::optional<double>(std::string_view)>& num,
                                 const std::function<Range(double)>& widen) {
    // Single-ended forms are tried first, then two ends, then a lone value. No value at all comes
    // back when a number in it does not read, and the caller then searches the word as text.
    value = text::trim_white(value);
    auto only_min = [&](std::string_view rest) -> std::optional<Range> {
        const auto x = num(rest);
        if (!x)
            return std::nullopt;
        return Range{*x, std::nullopt};
    };
    auto only_max = [&](std::string_view rest) -> std::optional<Range> {
        const auto x = num(rest);
        if (!x)
            return std::nullopt;
        return Range{std::nullopt, *x};
    };
    // The two-character operator has to be tested before the one-character one, or ">=120" would
    // leave "=120", which is no number. The same holds for "<=" below.
    if (starts_with(value, ">="))
        return only_min(value.substr(2));
    if (starts_with(value, ">"))
        return only_min(value.substr(1));
    if (ends_with(value, "+"))
        return only_min(value.substr(0, value.size() - 1));
    if (starts_with(value, "<="))
        return only_max(value.substr(2));
    if (starts_with(value, "<"))
        return only_max(value.substr(1));
    // A hyphen is looked for before two dots: "90-120" cuts at 2 with length 1, "90..120" at 2
    // with length 2. A value that starts with the hyphen, such as "-5", has an empty left end and
    // is refused.
    std::size_t cut = value.find('-');
    std::size_t cut_len = 1;
    if (cut == std::string_view::npos) {
        cut = value.find("..");
        cut_len = 2;
    }
    if (cut != std::string_view::npos) {
        const std::string_view a_text = value.substr(0, cut);
        std::string_view b_text = value.substr(cut + cut_len);
        while (!b_text.empty() && b_text.front() == '.')
            b_text.remove_prefix(1);
        const auto a = num(a_text);
        const auto b = num(b_text);
        if (!a || !b)
            return std::nullopt;
        // Equal ends would make a range of no width that hardly any measured value meets, so
        // "120-120" is widened just like "120".
        if (*a == *b)
            return widen(*a);
        return Range{*a, *b};
    }
    const auto x = num(value);
    if (!x)
        return std::nullopt;
    return widen(*x);
}

// "2", "+3" and "255" read; "", "-1", "3a" and "256" do not.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so the value is at most 255 before the next one and reaches at
        // most 2559: a long run of digits cannot overflow.
        if (value > 255)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Keeps the order of first appearance. The search is linear, which suits the short lists used
// here.
template <class T>
void append_unique(std::vector<T>& list, const T& value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Applies one field word; false when the word is to be searched as plain text.
bool apply_field_word(records::Filters& f, const std::string& key, std::string_view value,
                      bool negated) {
    // The key arrives in lower case, the value as typed and not empty. Each path that returns
    // false does so before it writes to the filters, so a word that falls back to plain text
    // leaves no half-applied setting behind.
    if (key == "is" || key == "type") {
        const std::string v = ascii_lower(value);
        if (v == "hit" || v == "shot" || v == "oneshot" || v == "oneshots" || v == "one-shot")
            f.kind = "oneshot";
        else if (v == "mid" || v == "midi")
            f.kind = "midi";
        else if (v == "loop" || v == "loops")
            f.kind = "loop";
        else if (v == "fav" || v == "favs" || v == "favorite" || v == "favourite" || v == "starred")
            f.favorites = true;
        else if (v == "mono")
            f.channels = 1;
        else if (v == "stereo")
            f.channels = 2;
        else
            return false;
        return true;
    }
    // A single tempo allows half a beat either way: "bpm:120" becomes 119.5 to 120.5. Both ends
    // are written each time, so an open end also clears a bound the filters already held.
    if (key == "bpm" || key == "tempo") {
        const auto range = parse_range(value, parse_number, [](double x) {
            return Range{x - 0.5, x + 0.5};
        });
        if (!range)
            return false;
        f.bpm_min = range->min;
        f.bpm_max = range->max;
        return true;
    }
    // A single length reaches only upward: "len:2" becomes 2 to 2.05 seconds. Each end carries its
    // own unit, so "len:500ms-2s" becomes 0.5 to 2.
    if (key == "len" || key == "dur" || key == "length" || key == "duration") {
        const auto range = parse_range(value, parse_duration_text, [](double x) {
            return Range{x, x + 0.05};
        });
        if (!range)
            return false;
        f.dur_min = range->min;
        f.dur_max = range->max;
        return true;
    }
    // A trailing plus asks for compatible keys as well and is removed before the key is parsed:
    // "key:Am+" parses "Am". The filter is built afresh and replaces one already set.
    if (key == "key") {
        const bool compatible = ends_with(value, "+");
        std::string_view bare = value;
        while (!bare.empty() && bare.back() == '+')
            bare.remove_suffix(1);
        const auto parsed = keys::parse_key_text(bare);
        if (!parsed)
            return false;
        records::KeyFilter k;
        k.pc = parsed->pc;
        k.mode = parsed->mode == keys::kMinor ? 1 : 0;
        k.compatible = compatible;
        k.include_unpitched = false;
        k.root_in_scale = true;
        k.scale = std::nullopt;
        k.by_notes = false;
        f.key = k;
        return true;
    }
    // The value may be a category's name in any ASCII case or one of the keywords, compared in
    // lower case. The first match of each sort counts, so a word that names one category and is a
    // keyword of another adds both.
    if (key == "cat" || key == "category") {
        std::optional<std::string> by_name, by_keyword;
        const std::string lower = ascii_lower(value);
        for (const meta::Category& c : meta::category_table()) {
            if (!by_name && equal_ascii_nocase(c.name, value))
                by_name = std::string(c.name);
            if (!by_keyword
                && std::find(c.keywords.begin(), c.keywords.end(), lower) != c.keywords.end())
                by_keyword = std::string(c.name);
        }
        if (!by_name && !by_keyword)
            return false;
        if (by_name)
            append_unique(f.categories, *by_name);
        if (by_keyword)
            append_unique(f.categories, *by_keyword);
        return true;
    }
    // The one field whose minus has a meaning of its own: "-tag:x" goes to the excluded tags. A
    // tag that normalizes to nothing is searched as text.
    if (key == "tag") {
        std::string tag = normalize_tag(value);
        if (tag.empty())
            return false;
        (negated ? f.exclude_tags : f.tags).push_back(std::move(tag));
        return true;
    }
    // Negated, this is no field word, so "-sub:3" excludes the plain pieces instead.
    if (key == "sub") {
        if (negated)
            return false;
        // Collected apart from the filters, since a later piece may still fail: "2,3" adds both,
        // while "2,5" and "2," add nothing and the whole word is searched as text.
        std::vector<std::uint8_t> subs;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            const std::string_view piece =
                value.substr(start, comma == std::string_view::npos ? value.npos : comma - start);
            const auto n = parse_u8(piece);
            if (!n || *n < 2 || *n > 4)
                return false;
            subs.push_back(*n);
            if (comma == std::string_view::npos)
                break;
            start = comma + 1;
        }
        for (std::uint8_t s : subs)
            append_unique(f.subdivisions, s);
        return true;
    }
    if (key == "ext" || key == "format") {
        f.formats.push_back(ascii_lower(value));
        return true;
    }
    return false;
}

// Calls `word` with each run of characters between white space, in order, until it
// answers false.
template <class F>
void for_each_white_split(std::string_view s, F&& word) {
    std::size_t pos = 0, start = 0;
    bool in_token = false;
    while (pos < s.size()) {
        // The byte where this character starts. A token must end here, not at pos, which has
        // already moved past the white space.
        const std::size_t here = pos;
        const char32_t c = text::next_code_point(s, pos);
        if (text::is_white_space(c)) {
            if (in_token && !word(s.substr(start, here - start)))
                return;
            in_token = false;
        } else if (!in_token) {
            in_token = true;
            start = here;
        }
    }
    // A token that runs to the end of the text has no white space after it to report it.
    if (in_token)
        word(s.substr(start));
}

// The tokens are views into the given text, which must outlive them.
std::vector<std::string_view> split_white(std::string_view s) {
    std::vector<std::string_view> tokens;
    for_each_white_split(s, [&](std::string_view token) {
        tokens.push_back(token);
        return true;
    });
    return tokens;
}

// Inside quotes FTS5 takes the piece as a string, not as an operator or other syntax. The star
// after the closing quote makes it a prefix search: "kic"* finds kick.
std::string quoted_prefix(std::string_view piece) {
    std::string out = "\"";
    for (char c : piece) {
        if (c == '"')
            out += '"';  // FTS5 doubles a quote inside a string (pieces never hold one)
        out += c;
    }
    out += "\"*";
    return out;
}

}  // namespace

// Gives seconds: "500ms" is 0.5, "2m" is 120, and "1.5s" and "1.5" are both 1.5.
std::optional<double> parse_duration_text(std::string_view text) {
    std::string t = ascii_lower(text::trim_white(text));
    std::string_view v = t;
    // Has to come before the trailing s is dropped below, which would turn "500ms" into "500m", no
    // longer a number.
    if (ends_with(v, "ms")) {
        const auto x = parse_number(v.substr(0, v.size() - 2));
        if (!x)
            return std::nullopt;
        return *x / 1000.0;
    }
    if (ends_with(v, "m")) {
        const auto x = parse_number(v.substr(0, v.size() - 1));
        if (!x)
            return std::nullopt;
        return *x * 60.0;
    }
    while (!v.empty() && v.back() == 's')
        v.remove_suffix(1);
    return parse_number(v);
}

namespace {

// The pieces of one plain word, in order, each once.
std::vector<std::string> word_pieces(std::string_view word) {
    // A piece that occurs twice in the word is listed twice: pieces_term drops the repeat from its
    // AND but needs it for the joined form.
    std::vector<std::string> pieces;
    std::string current;
    std::size_t pos = 0;
    // Each letter-and-digit run is cut again where the index cuts names, between letters
    // and digits, so "124bpm" finds the words 124 and bpm. The run is lower-cased first:
    // names keep chords such as "Am7" whole only when written in capitals, and the joined
    // form of the pieces still finds those.
    auto flush = [&] {
        if (!current.empty())
            for (std::string& token : meta::split_name_tokens(text::to_lower(current)))
                pieces.push_back(std::move(token));
        current.clear();
    };
    while (pos < word.size()) {
        const std::size_t here = pos;
        const char32_t c = text::next_code_point(word, pos);
        if (text::is_alphanumeric(c))
            current.append(word.substr(here, pos - here));
        else
            flush();
    }
    // The last run has no separator after it to flush it.
    flush();
    std::erase_if(pieces, [](const std::string& p) { return p.empty(); });
    return pieces;
}

// The term of a word's pieces; `seen` (when given) collects the distinct pieces.
std::optional<std::string> pieces_term(const std::vector<std::string>& pieces,
                                       std::unordered_set<std::string>* seen) {
    // A word without letters or digits, such as "&", gives no term and so does not narrow the
    // search.
    if (pieces.empty())
        return std::nullopt;
    // Views into the caller's pieces, valid while that list is unchanged.
    std::vector<std::string_view> distinct;
    std::string joined;
    for (const std::string& p : pieces) {
        joined += p;
        if (std::find(distinct.begin(), distinct.end(), p) == distinct.end())
            distinct.push_back(p);
        if (seen != nullptr)
            seen->insert(p);
    }
    // One piece, or one piece over and over: its joined form starts with it and so
    // finds nothing the piece alone misses.
    if (distinct.size() == 1)
        return quoted_prefix(distinct[0]);
    std::string all;
    for (const std::string_view p : distinct) {
        if (!all.empty())
            all += " AND ";
        all += quoted_prefix(p);
    }
    // For "124bpm" this gives (("124"* AND "bpm"*) OR "124bpm"*), which finds the parts anywhere
    // in the row or the word written as one. The outer parentheses are needed because AND binds
    // tighter than OR in FTS5: without them, a joined form could match alone once terms are linked
    // with AND.
    return "((" + all + ") OR " + quoted_prefix(joined) + ")";
}

// prepare_query; `seen` (when given) collects the distinct pieces of the plain words.
PreparedQuery prepare(const records::Filters& filters, std::unordered_set<std::string>* seen) {
    PreparedQuery q;
    q.filters = filters;
    std::vector<std::string> match_terms, exclude_terms;
    // The tokens view the caller's text, not the copy in q, whose filters change during the loop.
    for (std::string_view token : split_white(filters.text)) {
        // Quotes do not make a phrase, as the text is already split at white space: "kick drum" in
        // quotes searches for both words independently.
        while (!token.empty() && token.front() == '"')
            token.remove_prefix(1);
        while (!token.empty() && token.back() == '"')
            token.remove_suffix(1);
        if (token.empty())
            continue;
        bool negated = false;
        // A minus on its own is not a negation. It stays a plain word, has no pieces and is
        // dropped.
        if (token.size() > 1 && token.front() == '-') {
            negated = true;
            token.remove_prefix(1);
        }
        bool handled = false;
        // Cut at the first colon, with something needed on both sides: "bpm:" and ":120" are plain
        // words.
        const std::size_t colon = token.find(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < token.size())
            handled = apply_field_word(q.filters, ascii_lower(token.substr(0, colon)),
                                       token.substr(colon + 1), negated);
        if (handled)
            continue;
        // A term twice changes neither the AND of the matches nor the OR of the
        // exclusions, and would be looked up twice.
        if (auto term = pieces_term(word_pieces(token), seen))
            append_unique(negated ? exclude_terms : match_terms, *term);
    }
    // Rows must meet all the plain words, hence AND for the matches. One excluded word is enough
    // to drop a row, hence OR for the exclusions.
    auto join = [](const std::vector<std::string>& terms, std::string_view sep) {
        std::string out;
        for (const std::string& t : terms) {
            if (!out.empty())
                out += sep;
            out += t;
        }
        return out;
    };
    // Without terms the expression keeps its default instead of being set to an empty string.
    if (!match_terms.empty())
        q.match_expr = join(match_terms, " AND ");
    if (!exclude_terms.empty())
        q.exclude_expr = join(exclude_terms, " OR ");
    return q;
}

}  // namespace

// Takes the word purely as text: a leading minus or a colon only separates pieces here, with no
// negation and no field words.
std::optional<std::string> fts_word_term(std::string_view word) {
    return pieces_term(word_pieces(word), nullptr);
}

// The limits are tested from cheap to costly. The first two counts stop one past their limit, so
// the full preparation only runs on a text of bounded length.
base::Result<void> check_search_text(std::string_view text) {
    std::size_t words = 0;
    for_each_white_split(text, [&](std::string_view) { return ++words <= kMaxSearchWords; });
    if (words > kMaxSearchWords)
        return base::fail("The search has too many words: use at most "
                          + std::to_string(kMaxSearchWords) + ".");
    std::size_t characters = 0;
    // Counts code points, not bytes, so accented letters do not use up the limit faster.
    for (std::size_t pos = 0; pos < text.size() && characters <= kMaxSearchCharacters; ++characters)
        (void)text::next_code_point(text, pos);
    if (characters > kMaxSearchCharacters)
        return base::fail("The search is too long: use at most "
                          + std::to_string(kMaxSearchCharacters) + " characters.");
    // Collects the distinct pieces of required and excluded plain words together. Field words that
    // apply add none, and a piece repeated across words counts once.
    std::unordered_set<std::string> pieces;
    records::Filters filters;
    filters.text = std::string(text);
    (void)prepare(filters, &pieces);
    if (pieces.size() > kMaxSearchPieces)
        return base::fail("The search has too many word parts: use at most "
                          + std::to_string(kMaxSearchPieces) + ".");
    return {};
}

PreparedQuery prepare_query(const records::Filters& filters) {
    return prepare(filters, nullptr);
}

}  // namespace vesk::db
