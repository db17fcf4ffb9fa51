/*
 * Brings the program up in a fixed order and returns the state that the rest of it shares. The
 * library database is opened first, because the indexer, the settings for audio, MIDI and clock,
 * and the takes source all depend on it. The engine and clock follower start next, and their
 * handles then move into the AppState together with the folders. Render pruning, the record
 * shortcut, the first scan and take maintenance come last, since they work from the finished
 * state. Steps the program can do without only log a diagnostic; the others end the setup with
 * their error.
 */
#include "shell/startup.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "audio/audio_engine.hpp"
#include "base/diagnostics.hpp"
#include "base/json/writer.hpp"
#include "base/spawn.hpp"
#include "capture/take_maintenance.hpp"
#include "db/settings.hpp"
#include "db/sources.hpp"
#include "indexer/library_indexer.hpp"
#include "indexer/rename_recovery.hpp"
#include "indexer/source_ops.hpp"
#include "midi_clock/clock_setting.hpp"
#include "midi_out/midi_out_thread.hpp"
#include "midi_out/midi_output_setting.hpp"
#include "render/prune_thread.hpp"
#include "shell/app_take_context.hpp"
#include "shell/drag_icon.hpp"
#include "shell/record_shortcut.hpp"
#include "shell/take_maintenance_thread.hpp"

namespace vesk::shell {
namespace {

namespace fs = std::filesystem;

// A folder that already exists is no error, so this can run on each start; missing parents are
// created as well.
base::Result<void> create_folder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        return base::fail("cannot create " + path.string() + ": " + ec.message());
    return {};
}

// The view points into `text`, which must outlive it. A missing setting stays nullopt, so the
// setting readers can tell it from an empty text.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    return std::string_view(*text);
}

}  // namespace

base::Result<std::shared_ptr<AppState>> setup_app(std::shared_ptr<const HostLink> link,
                                                  std::string_view identifier,
                                                  StartupDevices devices,
                                                  const SystemServices& system) {
    VESK_TRY_ASSIGN(fs::path roaming, system.folders->roaming_data(identifier));
    VESK_TRY(create_folder(roaming));
    VESK_TRY_ASSIGN(std::shared_ptr<db::Db> db, db::open_library_db(roaming / "library.db"));
    // A rename batch cut short puts its files back before anything scans them.
    if (auto recovered = indexer::recover_rename_batches(*db); !recovered)
        base::diag("couldn't finish an interrupted rename: ", recovered.error().message);
    // A core thread of the indexer that can't be started stops the program.
    VESK_TRY_ASSIGN(
        std::shared_ptr<indexer::IndexerShared> indexer,
        indexer::start_library_indexer(
            db,
            [named = make_named_emitter(link)](std::string_view event, std::string_view payload) {
                (*named)(event, std::string(payload));
            },
            system.tree_watch));

    // A missing or unreadable setting selects the system default device.
    std::optional<std::string> device = db::get_setting(*db, "output_device");
    // Takes over the output device and MIDI ports from `devices`; the MIDI inputs and the capture
    // device are moved out separately further down.
    audio::EngineEnvironment environment(std::move(devices.output), nullptr,
                                         std::move(devices.midi_out_ports));
    VESK_TRY_ASSIGN(audio::AudioEngineHandle engine,
                    audio::start_audio_engine(
                        std::move(device), 0.8f, make_text_emitter(link, "playback"),
                        make_text_emitter(link, "lab-transport"), std::move(environment)));

    const std::optional<std::string> midi_output_text = db::get_setting(*db, "midi_output");
    records::MidiOutput midi_output = midi_out::read_midi_output_setting(as_view(midi_output_text));
    // When the output is disabled, neither the MIDI thread nor the engine is told anything, and
    // both keep the state they started with.
    if (midi_output.enabled) {
        midi_out::configure_midi_out(engine.midi_out, midi_output);
        audio::send_engine_command(engine, audio::SetMidiOutput{midi_output});
    }

    // The follower is started whatever the setting says; the setting only decides whether it is
    // sent a control message below.
    midi_clock::ClockFollowerHandle clock_follower = midi_clock::start_clock_follower(
        std::move(devices.midi_in_ports),
        midi_clock::ClockEmitters{make_text_emitter(link, "daw-tempo"),
                                  make_text_emitter(link, "daw-clock")});
    const std::optional<std::string> midi_clock_text = db::get_setting(*db, "midi_clock");
    records::MidiClock midi_clock_setting =
        midi_clock::read_midi_clock_setting(as_view(midi_clock_text));
    if (midi_clock_setting.follow)
        midi_clock::clock_follower_control(clock_follower, midi_clock_setting);

    // An error from here on also destroys the local engine and follower handles, as they have not
    // yet been moved into the state.
    VESK_TRY_ASSIGN(fs::path local, system.folders->local_data(identifier));
    VESK_TRY(create_folder(local));
    fs::path drag_icon_path = local / "drag-icon.png";
    // The path is used either way: a failure only leaves the drag without its image.
    if (auto written = write_drag_icon(drag_icon_path); !written)
        base::diag("could not write drag icon: ", written.error().message);

    VESK_TRY_ASSIGN(fs::path music, system.folders->music());

    fs::path takes_dir = roaming / "Takes";
    // Creating the inner folder creates Takes itself on the way, so one call covers both.
    VESK_TRY(create_folder(takes_dir / ".incoming"));
    // A path may hold bytes that are not valid UTF-8, so the database gets converted text while
    // takes_dir keeps the original bytes for file access. This must run before takes_dir and db
    // are moved into the state.
    VESK_TRY_ASSIGN(std::int64_t takes_source_id,
                    db::ensure_takes_source(*db, json::to_valid_utf8(takes_dir.string())));

    // After this call db, engine, clock_follower, takes_dir and the other moved locals must not be
    // used; the code below goes through `state`. The indexer was given its own shared pointer to
    // the database earlier, so the move does not affect it.
    std::shared_ptr<AppState> state = new_app_state(
        std::move(db), std::move(engine), std::move(clock_follower), std::move(drag_icon_path),
        std::move(music), local / "renders", {std::move(takes_dir), takes_source_id});
    state->indexer = indexer;
    state->trash = system.trash;
    // The render cache is cut back once per start, beside the page's first commands, and
    // what renders killed while writing left in the folders they write is removed.
    const fs::path saved = resolve_saved_sounds_dir(*state);
    // Needs the finished state for its renders folder and database, and for finding the saved
    // sounds folder. Unlike the shortcut below, a failure to start it ends the setup.
    VESK_TRY_ASSIGN(state->render_pruning,
                    render::RenderPruning::start(
                        state->renders_dir, {saved / "Renders", saved / "Variations"}, state->db));
    state->capture_device = std::move(devices.capture);

    // Without a stored shortcut nothing is registered. One that cannot be registered, for
    // instance, is only logged, and the start goes on.
    if (auto shortcut = db::get_setting(*state->db, "record_shortcut")) {
        if (auto registered =
                register_record_shortcut(system.shortcuts.get(), std::nullopt, shortcut);
            !registered)
            base::diag(registered.error().message);
    }
    // The scan thread does the work; nothing here waits for it.
    indexer::scan_all_sources(*indexer);
    state->link = link;
    VESK_TRY(start_take_maintenance(app_take_context(link, *state),
                                    resolve_saved_sounds_dir(*state), state->trash));
    return state;
}

// For a product name "App" and the error "cannot create /x: Permission denied" the text is "error
// while running App: cannot create /x: Permission denied".
std::string setup_failure_message(std::string_view product_name, const base::Error& error) {
    return "error while running " + std::string(product_name) + ": " + error.message;
}

}  // namespace vesk::shell
