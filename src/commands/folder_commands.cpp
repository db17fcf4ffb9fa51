/*
 * Answers three questions about folders: what lies under a path, which of the given folders can
 * join the library, and which usual sample places exist. For the first two the handler gathers
 * arguments and database rows, and a walk on the blocking pool then reads the disk and answers the
 * call; calls with the same key share one walk. suggested_folders checks its short table within
 * the handler. All of them compare paths by component, through path_within, or list folders
 * through read_subfolders.
 */
#include "commands/folder_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>

#include "base/json/read.hpp"
#include "commands/file_reads.hpp"
#include "commands/id_lists.hpp"
#include "db/sources.hpp"
#include "db/unicode_text.hpp"
#include "indexer/folder_walker.hpp"
#include "records/json_text.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/system_services.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// Follows links. A path that is missing or can't be read counts as no folder, because the
// error-code form doesn't throw.
bool is_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

// Sub-folders of `folder` passing the filter, in listing order.
template <class Visit>
void for_each_subfolder(const fs::path& folder, Visit&& visit) {
    // Error codes replace exceptions throughout: a folder that can't be opened gives no visits,
    // and a failure part-way ends the walk with the earlier visits standing.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            return;
        // The filter and the visitor get the name as valid UTF-8, while the path keeps its raw
        // bytes and can still be opened when the name isn't valid.
        std::string name = db::text::to_valid_utf8(it->path().filename().string());
        if (!subfolder_filter(name))
            continue;
        std::error_code kind;
        if (!fs::is_directory(it->status(kind)))
            continue;  // links followed
        // A visitor returns false to end the walk early.
        if (!visit(it->path(), std::move(name)))
            return;
    }
}

// Stops at the first sub-folder that passes the filter, so a large folder need not be read to its
// end.
bool has_subfolder(const fs::path& folder) {
    bool found = false;
    for_each_subfolder(folder, [&](const fs::path&, std::string&&) {
        found = true;
        return false;
    });
    return found;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", while "/" and "" give none. The views point
// into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        // After the last slash find gives npos, which min brings down to the size. The last part
        // then ends at the end of the text, and `start` becomes size + 1, which ends the loop.
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// The Documents folder: $XDG_DOCUMENTS_DIR, else the one user-dirs.dirs names, else
// "Documents" in the home folder.
fs::path documents_dir(const fs::path& home) {
    // A relative value is passed over as if the variable were not set.
    if (const char* v = std::getenv("XDG_DOCUMENTS_DIR"); v != nullptr && fs::path(v).is_absolute())
        return v;
    fs::path config = home / ".config";
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && fs::path(v).is_absolute())
        config = v;
    std::ifstream in(config / "user-dirs.dirs");
    // The key includes the opening quote, and the line must end with the closing one. A missing
    // file gives no lines, which leads to the fallback at the end.
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(key) || !line.ends_with('"'))
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // "$HOME" is five characters long: with /home/u as home, "$HOME/Docs" becomes
        // "/home/u/Docs".
        if (value.starts_with("$HOME"))
            value = home.string() + value.substr(5);
        if (fs::path(value).is_absolute())
            return value;
    }
    return home / "Documents";
}

// The usual places of sample libraries. Music and Documents are the user's own
// (possibly translated) folders; the absolute row is used as it stands.
enum class Base { kHome, kMusic, kDocuments, kAbsolute };
// `path` is relative to the folder that `base` names, except for kAbsolute.
struct SuggestedRow {
    Base base;
    const char* path;
    const char* label;
};
// Row order is the order of the answer. Where two rows come to the same folder, the earlier one
// supplies the label.
constexpr SuggestedRow kSuggested[] = {
    {Base::kHome, "Splice/sounds", "Splice downloads"},
    {Base::kMusic, "Samples", "Samples"},
    {Base::kHome, "Samples", "Samples"},
    {Base::kDocuments, "Samples", "Samples"},
    {Base::kMusic, "Ableton/User Library/Samples", "Ableton User Library"},
    {Base::kDocuments, "Loopcloud", "Loopcloud"},
    {Base::kDocuments, "Image-Line/FL Studio/Data/Patches/Packs", "FL Studio packs"},
    {Base::kMusic, "Audio Music Apps/Samples", "Logic samples"},
    {Base::kAbsolute, "/Library/Audio/Apple Loops", "Apple Loops"},
};

// One walk per folder list at a time, whichever calls ask for it.
FileReads<std::string>& folder_reads() {
    // A single instance for the whole program, made on first use; separate ones would not see each
    // other's walks.
    static FileReads<std::string> reads;
    return reads;
}

// Folders may lie on a drive that does not answer: the walk runs on the blocking pool
// and the call is answered from there.
Answer answer_from_walk(CommandContext& ctx, const std::string& key,
                        FileReads<std::string>::Read walk) {
    // The callback answers through its own copy of `later`. If join refuses because too many reads
    // are under way, that failure is returned from the handler instead.
    const shell::LaterAnswer later = ctx.answer_later();
    VESK_TRY(folder_reads().join(key, later, std::move(walk),
                                 [later](const Answer& found) { later.answer(found); }));
    return std::string();
}

Answer list_subfolders(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto path, ctx.arg("path", json::read_string));
    // The leading word keeps these keys apart from those of folder_candidates in the shared reads.
    // The key is built before `path` is moved into the walk.
    const std::string key = "subfolders\n" + path;
    auto list_subfolders_blocking = [path = std::move(path)]() -> Answer {
        return records::to_json_text(read_subfolders(path, true));
    };
    return answer_from_walk(ctx, key, std::move(list_subfolders_blocking));
}

// The name is the folder's own name; a path without one ("/") is its own name. Each
// folder is offered once, and none that is a library folder already.
Answer folder_candidates(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto paths, list_arg(ctx, "paths", kFolders, json::read_string));
    // Loaded before the walk, which takes the rows along and needs no database on the pool's
    // thread.
    VESK_TRY_ASSIGN(auto sources, db::load_sources(*state->db));
    // Per state: the library's folders are left out of the answer.
    std::string key =
        "candidates\n" + std::to_string(reinterpret_cast<std::uintptr_t>(state.get()));
    for (const std::string& path : paths)
        key += '\n' + path;
    auto folder_candidates_blocking = [paths = std::move(paths),
                                       sources = std::move(sources)]() -> Answer {
        std::vector<records::FolderCandidate> out;
        // Starts with the library's own paths, so one failed insert covers both a folder already
        // in the library and one given twice. "/a/" and "/a" are both cut to "/a", and the second
        // is dropped.
        std::unordered_set<std::string> taken;
        for (const auto& source : sources)
            taken.insert(source.path);
        for (const std::string& path : paths) {
            auto candidate = folder_candidate(sources, path);
            if (!candidate || !taken.insert(*candidate).second)
                continue;
            records::FolderCandidate c;
            // The name and sub-folders are read from the candidate before its text is moved into
            // `c.path`.
            c.name = db::source_name_for_path(*candidate);
            c.subfolders = read_subfolders(*candidate, true);
            c.path = std::move(*candidate);
            out.push_back(std::move(c));
        }
        return records::to_json_text(out);
    };
    return answer_from_walk(ctx, key, std::move(folder_candidates_blocking));
}

// Rows that exist, lie in no library folder (a row holding one stays) and are new.
Answer suggested_folders(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(auto system, ctx.state<shell::SystemServices>("system"));
    VESK_TRY_ASSIGN(const fs::path home, system->folders->home());
    // The state's music folder wins when set; otherwise it is "Music" under home.
    const fs::path music = state->music_dir.empty() ? home / "Music" : state->music_dir;
    const fs::path documents = documents_dir(home);
    VESK_TRY_ASSIGN(auto sources, db::load_sources(*state->db));
    std::vector<records::SuggestedFolder> out;
    for (const SuggestedRow& row : kSuggested) {
        fs::path path;
        switch (row.base) {
            case Base::kHome:
                path = home / row.path;
                break;
            case Base::kMusic:
                path = music / row.path;
                break;
            case Base::kDocuments:
                path = documents / row.path;
                break;
            case Base::kAbsolute:
                path = row.path;
                break;
        }
        // The disk is asked with the raw path, while comparisons and the answer use this UTF-8
        // text.
        const std::string text = db::text::to_valid_utf8(path.string());
        if (!is_folder(path))
            continue;
        // Drops a row equal to a library folder or inside one: with "/m" in the library,
        // "/m/Samples" is left out.
        if (std::any_of(sources.begin(), sources.end(),
                        [&](const records::Source& s) { return path_within(text, s.path); }))
            continue;
        // Two bases can meet: if the music folder is home itself, both "Samples" rows name one
        // folder.
        if (std::any_of(out.begin(), out.end(), [&](const auto& s) { return s.path == text; }))
            continue;
        out.push_back({text, row.label});
    }
    return records::to_json_text(out);
}

}  // namespace

// Leaves out hidden folders, the "__MACOSX" folder that archives bring along, and application
// bundles. Letter case counts: "Kit.app" is dropped, "Kit.APP" stays.
bool subfolder_filter(std::string_view name) {
    return !name.starts_with('.') && name != "__MACOSX" && !name.ends_with(".app");
}

// Lists one level. With `probe` each sub-folder is opened as well, to tell whether it has
// sub-folders of its own; without it that flag is false for all.
std::vector<records::Subfolder> read_subfolders(const std::string& folder, bool probe) {
    // Holds the lower-case name beside the folder, so it is worked out once and not at every
    // comparison.
    struct Entry {
        std::string key;
        records::Subfolder folder;
    };
    std::vector<Entry> entries;
    for_each_subfolder(folder, [&](const fs::path& path, std::string&& name) {
        const bool children = probe && has_subfolder(path);
        // Braced initializers are evaluated from left to right, so the key is made from `name`
        // before the name is moved away.
        entries.push_back({db::text::to_lower(name), {std::move(name), children}});
        return true;
    });
    // Byte order of the lower-case UTF-8 texts; equal keys keep their listing order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<records::Subfolder> out;
    out.reserve(entries.size());
    for (auto& e : entries)
        out.push_back(std::move(e.folder));
    return out;
}

// True for a folder on an ordinary file system. A path that can't be examined counts as not real,
// and links are followed.
bool is_real_folder(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    struct statfs fs_info {};
    if (::statfs(path.c_str(), &fs_info) != 0
        || indexer::is_pseudo_file_system(static_cast<long>(fs_info.f_type)))
        return false;
    // /dev is an ordinary tmpfs by its type; its device tells it apart.
    for (const char* special : {"/proc", "/sys", "/dev"}) {
        // Compares devices, not path text, so a link leading into one of these places is refused
        // too. A special folder that can't be examined is passed over.
        struct stat sp {};
        if (::stat(special, &sp) == 0 && sp.st_dev == st.st_dev)
            return false;
    }
    return true;
}

// Whole components are compared, so "/lib2" is not within "/lib", while "/lib/" and "/lib" are
// within each other. The root "/" has no components and holds every absolute path.
bool path_within(std::string_view path, std::string_view root) {
    // Without this "/a" and "a" would look alike, as components drop the leading slash.
    if (path.starts_with('/') != root.starts_with('/'))
        return false;
    const auto p = components(path);
    const auto r = components(root);
    // The size check must come first: std::equal reads as many parts from `p` as `r` has.
    return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

std::optional<std::string> folder_candidate(std::span<const records::Source> sources,
                                            std::string_view path) {
    // "/a//" becomes "/a", and a lone "/" is kept.
    std::string cut(path);
    while (cut.size() > 1 && cut.ends_with('/'))
        cut.pop_back();
    // Refuses a path strictly inside a library folder before the disk is touched. One equal to a
    // library folder passes, and folder_candidates drops it through its `taken` set.
    for (const records::Source& source : sources)
        if (path_within(cut, source.path) && cut != source.path)
            return std::nullopt;
    if (!is_real_folder(cut))
        return std::nullopt;
    return cut;
}

void register_folder_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"list_subfolders", list_subfolders});
    entries.push_back({"folder_candidates", folder_candidates});
    entries.push_back({"suggested_folders", suggested_folders});
}

}  // namespace vesk::commands
