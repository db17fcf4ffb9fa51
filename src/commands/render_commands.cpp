/*
 * Makes rendered files of samples, records them in the database, and measures and clears the
 * folders they live in. A render request takes a place in the waiting line, enters the flight for
 * its cache key, then looks for a cached file on the blocking pool; an audio miss waits for a
 * turn, a MIDI miss renders at once. The reply is sent later through a shared handle, not by the
 * return value. The key must stay held until the new row is stored, or a second call would render
 * the same file again.
 */
#include "commands/render_commands.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "base/json/read.hpp"
#include "base/json/writer.hpp"
#include "commands/render_limits.hpp"
#include "commands/sample_lookups.hpp"
#include "db/renders.hpp"
#include "midi/midi_path.hpp"
#include "midi/midi_render.hpp"
#include "records/device_results.hpp"
#include "records/json_text.hpp"
#include "render/cache_keys.hpp"
#include "render/file_names.hpp"
#include "render/midi_save.hpp"
#include "render/render_files.hpp"
#include "render/render_to_wav.hpp"
#include "render/trash.hpp"
#include "render/wav_writer.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;
using shell::AppState;
using shell::CommandContext;
using Answer = base::Result<std::string>;

fs::path saved_renders_dir(const AppState& state) {
    return shell::resolve_saved_sounds_dir(state) / "Renders";
}

// Any stat failure counts as absent, and so does a link whose target is gone. The cache lookup
// then renders again, and clearing counts the file as moved.
bool file_exists(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Compares text and resolves no links. Direct children match: /c/r/x.wav is inside /c/r, while
// /c/r/s/x.wav is not.
bool inside(const fs::path& path, const fs::path& dir) {
    const fs::path parent = path.parent_path().lexically_normal();
    return parent == dir.lexically_normal() || parent == (dir / "").lexically_normal();
}

// File names can hold arbitrary bytes, so they are made valid UTF-8 before going into JSON.
std::string path_json(const fs::path& p) {
    json::Writer w;
    w.string(json::to_valid_utf8(p.string()));
    return w.take();
}

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    for (const auto& p : paths)
        out.push_back(p.string());
    return out;
}

struct RenderOutcome {
    fs::path path;
    std::vector<fs::path> pruned;
};

Answer render_sample(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const std::int64_t id, ctx.arg("id", json::read_i64));
    VESK_TRY_ASSIGN(const records::ProcessParams params,
                    ctx.arg("params", records::read_process_params));
    VESK_TRY_ASSIGN(const std::string label, ctx.arg("label", json::read_string));
    VESK_TRY_ASSIGN(const bool keep, ctx.arg("keep", json::read_bool));

    VESK_TRY_ASSIGN(const fs::path source, resolve_sample_path(*state, id));
    const bool midi = midi::is_midi_path(source.native());
    std::optional<std::string> category;
    if (midi)
        category = sample_category(*state, id);
    // Neither the label nor keep goes into the key, so the same processing asked under another
    // label finds the file already made, with its first name.
    const std::string key = midi ? render::midi_render_cache_key(source, params)
                                 : render::render_cache_key(source, params);
    const std::string name = render::variation_file_name(render::file_stem_or_sample(source), label,
                                                         midi ? "mid" : "wav");
    const fs::path renders = saved_renders_dir(*state);

    // A place in the line first: a call past it is refused at once, before it waits.
    VESK_TRY_ASSIGN(render::RenderTurns::Place taken, take_render_place(*state));
    // Shared because the nested lambdas capture by copy, and whichever path ends the wait moves
    // the place out.
    auto place = std::make_shared<render::RenderTurns::Place>(std::move(taken));
    const shell::LaterAnswer later = ctx.answer_later();
    const fs::path dir = keep ? renders : state->renders_dir;
    const fs::path scratch = state->renders_dir;

    // Stores what was made (and forgets the cache files pruned for it), then answers.
    auto deliver = [state, key, later](const base::Result<RenderOutcome>& outcome) {
        later.answer([&]() -> Answer {
            VESK_TRY(outcome);
            // A failed render has returned by now, so it changes no row. Rows of pruned files go
            // before the new one is added.
            VESK_TRY(db::forget_renders(*state->db, texts(outcome->pruned)));
            VESK_TRY(db::remember_render(*state->db, key, outcome->path.string()));
            return path_json(outcome->path);
        }());
    };
    auto render_sample_blocking = [=](const dsp::RenderStop& stop) -> base::Result<RenderOutcome> {
        RenderOutcome outcome;
        if (midi) {
            VESK_TRY_ASSIGN(const auto bytes, midi::render_midi(source, params, category));
            VESK_TRY_ASSIGN(outcome.path, render::write_midi_file_in(dir, name, bytes));
        } else {
            VESK_TRY_ASSIGN(outcome.path,
                            render::render_to_wav_in(source, params, dir, name, stop));
        }
        // Saved renders don't add to the cache, so they don't prune it. The new file is passed
        // along as the one to spare.
        if (!keep)
            outcome.pruned =
                render::renders_to_prune(scratch, std::chrono::seconds(render::kWeekSeconds),
                                         render::kScratchBudgetBytes, outcome.path);
        return outcome;
    };

    // A second call for this key waits for the first, holding no thread, and then
    // finds its file.
    state->render_flights.enter(key, [=](render::RenderFlights::Ticket ticket) {
        // Copies of the lambdas share one ticket, so the key is released when the last copy goes.
        auto flight = std::make_shared<render::RenderFlights::Ticket>(std::move(ticket));
        later.on_blocking([=] {
            auto cached = db::cached_render_path(*state->db, key);
            // Taken for a lookup error and for a row whose file still exists. No row, or a row
            // whose file is gone, falls through to a render.
            if (!cached || (*cached && file_exists(**cached))) {
                { const render::RenderTurns::Place gone = std::move(*place); }  // done waiting
                if (!cached) {
                    later.answer(base::fail(cached.error()));
                    return;
                }
                later.answer([&]() -> Answer {
                    const fs::path held(**cached);
                    // A kept request moves a cache file into Renders and repoints its row. A file
                    // already outside the cache, or a request without keep, is answered where the
                    // file is.
                    if (!keep || !inside(held, state->renders_dir))
                        return path_json(held);
                    VESK_TRY_ASSIGN(const fs::path moved,
                                    render::move_into_place(held, renders, name));
                    VESK_TRY(db::remember_render(*state->db, key, moved.string()));
                    return path_json(moved);
                }());
                return;
            }
            if (midi) {  // quick: no turn to wait for
                { const render::RenderTurns::Place gone = std::move(*place); }
                deliver(render_sample_blocking(dsp::RenderStop()));
                return;
            }
            render_in_turn(*state, std::move(*place), later, [=](RenderTurn turn) {
                const auto held = flight;  // the key stays held until the row is stored
                const auto outcome = render_sample_blocking(turn.stop);
                { const auto done = std::move(turn.turn); }  // the next render may start
                // The turn is given back before the database work, while held keeps the key, so a
                // waiting call for the same key finds the row.
                deliver(outcome);
            });
        });
    });
    // The reply goes out through later; this empty text isn't it.
    return std::string();
}

Answer renders_usage(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    auto renders_usage_blocking = [renders = saved_renders_dir(*state),
                                   scratch = state->renders_dir]() -> base::Result<std::string> {
        return records::to_json_text(render::renders_folder_usage(renders, scratch));
    };
    return ctx.blocking(std::move(renders_usage_blocking));
}

struct Cleared {
    records::ClearRenders answer;
    std::vector<fs::path> gone;  // cache files deleted and saved renders moved
    std::optional<std::string> trash_error;
};

Answer clear_renders(CommandContext& ctx) {
    VESK_TRY_ASSIGN(auto state, ctx.state<AppState>());
    VESK_TRY_ASSIGN(const auto older_than_days, ctx.optional_arg("olderThanDays", json::read_u32));
    auto clear_renders_blocking = [renders = saved_renders_dir(*state),
                                   scratch = state->renders_dir, trash = state->trash,
                                   older_than_days]() -> base::Result<Cleared> {
        Cleared c;
        // What renders killed while writing left behind goes too (a render being
        // written now holds its file and keeps it).
        (void)render::remove_stale_render_parts(renders);
        (void)render::remove_stale_render_parts(scratch);
        // Listed before the move, because the sizes can't be read once the files are gone.
        const auto listed = render::list_render_files(renders, older_than_days);
        std::vector<fs::path> paths;
        for (const auto& f : listed)
            paths.push_back(f.path);
        if (!paths.empty()) {
            const auto moved = trash ? render::trash_in_background(*trash, paths)
                                     : base::Result<>(base::fail("Couldn't reach the Trash"));
            if (!moved)
                c.trash_error = moved.error().message;
        }
        // No age, no size budget and no file to spare, which empties the cache.
        c.gone = render::renders_to_prune(scratch, std::chrono::nanoseconds(0), 0, std::nullopt);
        for (const auto& f : listed) {
            // The disk decides, not the trash's answer, since a failed move may have taken some
            // files: of three listed with one still there, files is 2 and failed is 1.
            if (file_exists(f.path)) {
                ++c.answer.failed;
            } else {
                ++c.answer.cleared.files;
                c.answer.cleared.bytes += f.size;
                c.gone.push_back(f.path);
            }
        }
        c.answer.usage = render::renders_folder_usage(renders, scratch);
        return c;
    };
    VESK_TRY_ASSIGN(const Cleared c, ctx.blocking(std::move(clear_renders_blocking)));
    // Comes before the error below, because the cache files are gone even when the trash moved
    // nothing.
    VESK_TRY(db::forget_renders(*state->db, texts(c.gone)));
    // An error when nothing moved; after a partial move the answer carries the failed count
    // instead.
    if (c.trash_error && c.answer.cleared.files == 0)
        return base::fail("Couldn't move renders to the Trash: " + *c.trash_error);
    return records::to_json_text(c.answer);
}

}  // namespace

void register_render_commands(std::vector<shell::CommandEntry>& entries) {
    entries.push_back({"render_sample", render_sample});
    entries.push_back({"renders_usage", renders_usage});
    entries.push_back({"clear_renders", clear_renders});
}

}  // namespace vesk::commands
