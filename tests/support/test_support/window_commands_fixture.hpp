#pragma once

// The window and saved-sounds command tests: the library fixture with a host whose
// desktop is the scripted one (the browser host's), so window operations, dialogs and
// the exit request can be set up and read back.

#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/host.hpp"
#include "shell/scripted_desktop.hpp"
#include "test_support/library_state.hpp"

namespace vesk::commands::testing {

class ScriptedHost : public shell::Host {
  public:
    void emit(std::string_view, std::string) override {}
    void request_exit(int code) override { exit_code = code; }
    void run_on_main(std::function<void()> f) override { f(); }
    shell::Desktop& desktop() override { return scripted; }

    shell::ScriptedDesktop scripted;
    std::atomic<int> exit_code{-1};
};

class WindowCommandFixture : public CommandFixture {
  protected:
    // The call through the dispatcher that knows the scripted host.
    Answer call(const std::string& command, const std::string& args) {
        return run_on(hosted_, command, args);
    }

    // The recorded desktop calls, parsed, and forgotten.
    nlohmann::json take_calls() {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : host_.scripted.calls())
            list.push_back(nlohmann::json::parse(c));
        host_.scripted.clear_calls();
        return list;
    }

    ScriptedHost host_;
    shell::Dispatcher hosted_{command_table(), states_, runtime_.runtime(), &host_};
};

}  // namespace vesk::commands::testing
