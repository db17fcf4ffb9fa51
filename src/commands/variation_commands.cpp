/*
 * Renders a sample with changed sound parameters into a new WAV file, either in the library's own
 * folder for variations or at a place the user picks. Both commands check everything they can
 * first, then take a place among the renders, switch to a later answer and leave the work to
 * `render_in_turn`. The render's callback gives up its turn as soon as the file is done and then
 * answers with the written path, or with the error. A saved variation is also brought into the
 * library through the indexer; an export is not.
 */
#include "commands/variation_commands.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "commands/render_limits.hpp"
#include "commands/sample_lookups.hpp"
#include "db/sources.hpp"
#include "indexer/source_ops.hpp"
#include "render/file_names.hpp"
#include "render/render_to_wav.hpp"
#include "shell/app_state.hpp"
#include "shell/desktop.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

// The path as a JSON string. Bytes that are not valid UTF-8 are altered to make it valid, so for
// such a name the answer can differ from the name on disk.
std::string path_json(const fs::path& p) {
    json::Writer w;
    w.string(json::to_valid_utf8(p.string()));
    return w.take();
}

// Whether `dir` is `root` or lies inside it, compared component by component.
bool within(const fs::path& dir, const fs::path& root) {
    // Purely textual: "/a/b/../c" becomes "/a/c", but symbolic links are not followed.
    const fs::path d = dir.lexically_normal(), r = root.lexically_normal();
    auto di = d.begin();
    // With root "/music", "/music/Variations" is inside, while "/music2" is not, since whole
    // components are compared and not characters.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++di) {
        // "/music/" ends in an empty component, which would otherwise be compared with
        // "Variations" and fail.
        if (ri->empty() && std::next(ri) == r.end())
            break;  // a trailing separator
        if (di == d.end() || *di != *ri)
            return false;
    }
    return true;
}

// Writes the variation to the "Variations" folder, then rescans the library source that holds this
// folder, or adds the folder as a new source.
Answer save_variation(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const records::ProcessParams params,
                    ctx.arg("params", records::read_process_params));
    VESK_TRY_ASSIGN(const std::string label, ctx.arg("label", json::read_string));
    VESK_TRY_ASSIGN(const fs::path source, resolve_sample_path(*state, id));
    // Checked before rendering, because the callback below dereferences the indexer once the file
    // is written.
    if (!state->indexer)
        return base::fail("The library indexer isn't running");

    const fs::path variations = shell::resolve_saved_sounds_dir(*state) / "Variations";
    std::error_code ec;
    // A folder that already exists is no error, so the first save and later ones take the same
    // way.
    fs::create_directories(variations, ec);
    if (ec)
        return base::fail(ec.message());
    const std::string name =
        render::variation_file_name(render::file_stem_or_sample(source), label, "wav");
    // The free name is taken when the file is written, so two saves at once never
    // write one file.
    VESK_TRY_ASSIGN(render::RenderTurns::Place place, take_render_place(*state));
    // Comes after the last step that can refuse, so the errors above go back as the handler's
    // direct result. From here on the result is given through `later`.
    const shell::LaterAnswer later = ctx.answer_later();
    render_in_turn(*state, std::move(place), later,
                   [source, params, variations, name, state, later](RenderTurn turn) {
                       // The inner lambda is called on the spot: an early return from one of the
                       // VESK_TRY macros leaves only this lambda, and its error still becomes the
                       // answer.
                       later.answer([&]() -> Answer {
                           auto rendered = render::render_to_wav_in(source, params, variations,
                                                                    name, turn.stop);
                           { const auto done = std::move(turn.turn); }  // the next may start
                           // Checked only after the turn is released, so a failed render also lets
                           // the next one start. `written` is the path actually used, which can
                           // differ from `name` if that was taken.
                           VESK_TRY_ASSIGN(const fs::path written, std::move(rendered));
                           VESK_TRY_ASSIGN(const auto sources, db::load_sources(*state->db));
                           // The first source that contains the folder is enough. With a source
                           // "/music" and the folder "/music/Variations", a scan of "/music" finds
                           // the new file and no second source is added.
                           for (const auto& s : sources) {
                               if (within(variations, fs::path(s.path))) {
                                   indexer::queue_source_scan(*state->indexer, s.id);
                                   return path_json(written);
                               }
                           }
                           VESK_TRY(indexer::add_source(*state->indexer, variations.string(), {}));
                           return path_json(written);
                       }());
                   });
    return std::string();
}

// Ignores case, so "Kick.WAV" counts. The lambda takes unsigned char because `std::tolower` is
// undefined for negative values.
bool has_wav_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".wav";
}

Answer export_sample(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const records::ProcessParams params,
                    ctx.arg("params", records::read_process_params));
    VESK_TRY_ASSIGN(const std::string file_name, ctx.arg("fileName", json::read_string));
    // The path is dropped; this call only refuses an unknown or unreachable sample before a dialog
    // opens.
    VESK_TRY(resolve_sample_path(*state, id));
    if (ctx.host() == nullptr)
        return base::fail("This window has no desktop services");
    shell::Desktop* desktop = &ctx.host()->desktop();

    shell::SaveDialogOptions options;
    options.title = "Export sample";
    options.filters = {{"WAV audio", {"wav"}}};
    options.suggested_name = file_name;
    // The dialog stays open as long as the user likes: waited for in a blocking body.
    VESK_TRY_ASSIGN(const auto chosen,
                    ctx.blocking([desktop, options] { return desktop->save_dialog(options); }));
    // No file chosen: the answer is null and nothing is rendered.
    if (!chosen)
        return std::string("null");
    fs::path target(*chosen);
    if (!target.is_absolute())
        return base::fail("The chosen file is not a local file path");
    // Looked up again, since the sample may have moved or gone while the dialog was open.
    VESK_TRY_ASSIGN(const fs::path source, resolve_sample_path(*state, id));
    // "take" and "take.mp3" both become "take.wav"; "Take.WAV" stays as typed.
    if (!has_wav_extension(target))
        target.replace_extension("wav");
    // Runs after the extension is settled, because the dialog saw only the name as typed. `lstat`
    // does not follow links, so even a link to a missing file counts as taken.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0)
        return base::fail("There's already a file named \u201c"
                          + json::to_valid_utf8(target.filename().string())
                          + "\u201d there. Pick another name.");
    // Taken only after the dialog has closed, so an open dialog holds no place that another render
    // could use.
    VESK_TRY_ASSIGN(render::RenderTurns::Place place, take_render_place(*state));
    const shell::LaterAnswer later = ctx.answer_later();
    render_in_turn(*state, std::move(place), later,
                   [source, params, target, later](RenderTurn turn) {
                       later.answer([&]() -> Answer {
                           auto rendered = render::render_to_wav(source, params, target, turn.stop);
                           { const auto done = std::move(turn.turn); }  // the next render may start
                           // Only success matters here, as the file was written to `target`
                           // itself.
                           VESK_TRY(rendered);
                           return path_json(target);
                       }());
                   });
    return std::string();
}

}  // namespace

void register_variation_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"save_variation", save_variation});
    entries.push_back({"export_sample", export_sample});
}

}  // namespace vesk::commands
