// The search texts and id lists that cost the most per byte, on a generated library:
// each search text shape the bounds let through, timed as the page's three searching
// calls (a page with its count, the facets, every matching id), the shapes the bounds
// refuse, timed to their refusal, and "set_favorite" with a 16 MiB list of one id
// repeated and of distinct ids, read from the call's text as the hosts read it. Prints
// the median and the slowest run per shape.
//
//   request_bounds_bench [rows] [--dir FOLDER] [--runs N]
//                        (default: 100000 rows in the build folder, 5 runs)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "db/facets.hpp"
#include "db/library_db.hpp"
#include "db/sample_queries.hpp"
#include "db/search_text.hpp"
#include "shell/call.hpp"
#include "support/library_rows.hpp"
#include "support/page_commands.hpp"

using namespace vesk;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::string repeat(std::string_view part, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += part;
    return out;
}

// Letters that the full-text index folds to a few plain ones (its tokenizer drops
// diacritics): each is a piece of its own here, one prefix lookup of "a", "e" … there.
const char* const kFoldedLetters[] = {
    "a", "à", "á", "â", "ã", "ä", "å", "ā", "ă", "ą", "ǎ", "ȁ", "ȃ", "ạ", "ả", "ấ",
    "e", "è", "é", "ê", "ë", "ē", "ĕ", "ė", "ę", "ě", "ȅ", "ȇ", "ẹ", "ẻ", "ẽ", "ế",
    "s", "ś", "ŝ", "ş", "š", "ș", "ṡ", "ṣ", "o", "ò", "ó", "ô", "õ", "ö", "ō", "ŏ",
    "i", "ì", "í", "î", "ï", "ĩ", "ī", "ĭ", "k", "ķ", "ḱ", "ǩ", "ḳ", "ḵ", "p", "ṕ"};

struct Shape {
    const char* label;
    std::string text;
};

std::vector<Shape> accepted_shapes() {
    std::string singles, excluded, folded_words, folded_word, distinct;
    for (const char c : std::string_view("abcdefghijklmnopqrstuvwxyz0123456789")) {
        singles += std::string(1, c) + " ";
        excluded += "-" + std::string(1, c) + " ";
    }
    for (const char* letter : kFoldedLetters) {
        folded_words += std::string(letter) + " ";
        folded_word += std::string(letter) + "-";
    }
    for (int i = 1; i < 64; ++i)
        distinct += "x" + std::to_string(i);
    return {
        {"one word k1k1... (512 characters)", repeat("k1", 256)},
        {"one word x1x2...x63 (64 distinct pieces)", distinct},
        {"36 one-character words", singles},
        {"36 one-character exclusions", excluded},
        {"64 one-letter words the index folds together", folded_words},
        {"one word of 64 folded letters", folded_word},
        {"one-letter words and their exclusions", "k s p -a -e -o -i"},
    };
}

std::vector<Shape> refused_shapes() {
    std::string distinct;
    for (int i = 1; i <= 64; ++i)
        distinct += "x" + std::to_string(i);
    return {
        {"one word k1k1... (200 KB)", repeat("k1", 100'000)},
        {"one word k1k1... (16 MiB)", repeat("k1", 8 << 20)},
        {"one word x1x2...x64 (65 distinct pieces)", distinct},
        {"65 words", repeat("kick ", 65)},
    };
}

struct Timing {
    double median, worst;
};

template <class F>
Timing time_runs(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(ms_since(t0));
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void must(bool ok, const char* what, const std::string& message) {
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", what, message.c_str());
        std::exit(1);
    }
}

// One call read from its text as the hosts read it; its answer and the time to it.
std::pair<shell::Call, std::future<std::pair<bool, std::string>>> call_of(const std::string& body) {
    shell::Call call = shell::read_call_message(body);
    auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto done = answered->get_future();
    call.reply = shell::Reply(
        [answered](bool ok, std::string payload) {
            answered->set_value({ok, std::move(payload)});
        },
        call.command);
    return {std::move(call), std::move(done)};
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 100'000;
    int runs = 5;
    std::filesystem::path folder = std::filesystem::current_path();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc)
            folder = argv[++i];
        else if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            rows = std::atoi(argv[i]);
    }
    const auto path = folder / ("request-bounds-" + std::to_string(rows) + ".db");
    const bool fresh = !std::filesystem::exists(path);
    auto opened = db::open_library_db(path);
    must(opened.has_value(), "open", opened ? "" : opened.error().message);
    db::Db& db = **opened;
    if (fresh)
        bench::generate(db, rows);

    std::printf("search texts on a %d-row library (median / slowest of %d runs, ms):\n", rows,
                runs);
    std::printf("  %-48s %17s %17s %17s\n", "", "page and count", "facets", "every id");
    for (const Shape& shape : accepted_shapes()) {
        records::QueryRequest request;
        request.filters.text = shape.text;
        must(db::check_search_text(shape.text).has_value(), shape.label, "refused");
        std::size_t found = 0;
        const Timing page = time_runs(runs, [&] {
            auto p = db::query_sample_page(db, request);
            must(p.has_value(), shape.label, p ? "" : p.error().message);
            found = static_cast<std::size_t>(p->total);
        });
        const Timing facets = time_runs(runs, [&] {
            auto f = db::facet_counts(db, request.filters);
            must(f.has_value(), shape.label, f ? "" : f.error().message);
        });
        const Timing ids = time_runs(runs, [&] {
            auto m = db::matching_ids(db, request.filters, db::SortOrder{"", false, 0});
            must(m.has_value(), shape.label, m ? "" : m.error().message);
        });
        std::printf("  %-48s %7.1f / %7.1f %7.1f / %7.1f %7.1f / %7.1f  (%zu rows)\n", shape.label,
                    page.median, page.worst, facets.median, facets.worst, ids.median, ids.worst,
                    found);
    }
    std::printf("refused search texts (time to the refusal, ms):\n");
    for (const Shape& shape : refused_shapes()) {
        records::QueryRequest request;
        request.filters.text = shape.text;
        std::string sentence;
        const Timing refused = time_runs(runs, [&] {
            auto p = db::query_sample_page(db, request);
            must(!p.has_value(), shape.label, "answered");
            sentence = p.error().message;
        });
        std::printf("  %-48s %7.1f / %7.1f  \"%s\"\n", shape.label, refused.median, refused.worst,
                    sentence.c_str());
    }

    bench::PageCommands page(*opened, folder);
    struct List {
        const char* label;
        std::string ids;
    };
    std::string one = "1", distinct = "1";
    for (std::size_t i = 2; one.size() < (16u << 20) - 100; ++i)
        one += ",1";
    for (std::size_t i = 2; distinct.size() < (16u << 20) - 100; ++i)
        distinct += "," + std::to_string(i);
    const List lists[] = {{"one id repeated", one}, {"distinct ids", distinct}};
    std::printf("set_favorite of a 16 MiB id list (median / slowest of %d runs, ms):\n", runs);
    for (const List& list : lists) {
        const std::string body =
            R"({"cmd": "set_favorite", "args": {"favorite": true, "ids": [)" + list.ids + "]}}";
        const Timing t = time_runs(runs, [&] {
            auto [call, done] = call_of(body);
            page.dispatcher.dispatch(std::move(call));
            auto [ok, payload] = done.get();
            must(ok, "set_favorite", payload);
        });
        std::printf("  %-48s %7.1f / %7.1f  (body %.1f MiB)\n", list.label, t.median, t.worst,
                    static_cast<double>(body.size()) / (1 << 20));
    }
    return 0;
}
