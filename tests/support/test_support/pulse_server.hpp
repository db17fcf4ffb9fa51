#pragma once
// A private PulseAudio server for tests: its own runtime folder, null sinks, no other
// modules; stopped by its process id. New streams run slowly for about 2 s after the
// server starts, so start() waits that long. Its threads run real-time where permitted,
// as a desktop's server does.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "test_support/temp_dir.hpp"

namespace vesk::platform::pulse::test {

class PulseServer {
  public:
    // Starts the server with one null sink per name and points this process's clients
    // at it (PULSE_SERVER). Empty optional when pulseaudio cannot start.
    static std::optional<PulseServer*> start(const std::vector<std::string>& sinks);
    ~PulseServer();

    // Runs a pulse tool (pactl, parecord) against this server; true on exit code 0.
    bool tool(const std::vector<std::string>& args, std::string* output = nullptr) const;
    // The module index of a null sink, for unloading it.
    std::optional<std::string> sink_module(const std::string& sink) const;
    const vesk::test::TempDir& dir() const { return dir_; }

  private:
    PulseServer() = default;
    vesk::test::TempDir dir_;
    pid_t pid_ = -1;
    std::string server_;
};

}  // namespace vesk::platform::pulse::test
