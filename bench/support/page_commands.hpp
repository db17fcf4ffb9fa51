#pragma once

// The program's command table over a library, for benchmarks that call it as the page
// does: the application state without a sound engine or a clock follower, its folders
// (drag icon, music, renders, takes) under `folder`.

#include <filesystem>
#include <memory>
#include <utility>

#include "commands/command_table.hpp"
#include "db/library_db.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/runtime.hpp"
#include "shell/state_registry.hpp"

namespace vesk::bench {

inline std::shared_ptr<shell::StateRegistry> registry_with(std::shared_ptr<shell::AppState> app) {
    auto states = std::make_shared<shell::StateRegistry>();
    states->manage(std::move(app));
    return states;
}

struct PageCommands {
    PageCommands(std::shared_ptr<db::Db> db, const std::filesystem::path& folder)
        : app(std::make_shared<shell::AppState>(
            std::move(db), audio::AudioEngineHandle{}, midi_clock::ClockFollowerHandle{},
            folder / "drag.png", folder / "Music", folder / "renders", folder / "Takes", 0)),
          states(registry_with(app)),
          dispatcher(commands::command_table(), states, runtime.runtime()) {}

    std::shared_ptr<shell::AppState> app;
    std::shared_ptr<shell::StateRegistry> states;
    shell::CommandRuntime runtime;
    shell::Dispatcher dispatcher;
};

}  // namespace vesk::bench
