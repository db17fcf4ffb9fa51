#pragma once

// Test double for the input port layer: scripted port names, opens that can fail, and
// messages injected with chosen layer timestamps into the open connection's callback.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "midi_clock/port_layer.hpp"

namespace vesk::midi_clock::testing {

class FakeInPorts final : public MidiInPortLayer {
  public:
    struct Shared {
        std::mutex mu;  // guards the members below
        std::vector<std::optional<std::string>> ports;
        std::set<std::string> refuse_open;
        std::vector<std::string> opens;  // port names, one per open
        MidiInCallback callback;         // of the newest open connection
        int open_connections = 0;
    };

    FakeInPorts() : shared_(std::make_shared<Shared>()) {}

    std::vector<std::optional<std::string>> input_ports() override {
        std::lock_guard lock(shared_->mu);
        return shared_->ports;
    }

    tl::expected<std::unique_ptr<MidiInConnection>, ListenError> open_input(
        std::string_view name, std::string_view, MidiInCallback callback) override {
        std::lock_guard lock(shared_->mu);
        bool found = false;
        for (const auto& port : shared_->ports)
            found = found || (port && *port == name);
        if (!found)
            return tl::unexpected(ListenError{true, {}});
        if (shared_->refuse_open.count(std::string(name)))
            return tl::unexpected(ListenError{false, "port is busy"});
        shared_->opens.emplace_back(name);
        shared_->callback = std::move(callback);
        ++shared_->open_connections;
        return std::make_unique<Connection>(shared_);
    }

    // Delivers a message to the newest connection's callback (still delivered after it
    // closed, as a message already in flight would be).
    void deliver(std::vector<std::uint8_t> bytes, std::uint64_t timestamp) {
        MidiInCallback cb;
        {
            std::lock_guard lock(shared_->mu);
            cb = shared_->callback;
        }
        if (cb)
            cb(bytes, timestamp);
    }

    std::shared_ptr<Shared> shared() const { return shared_; }

  private:
    class Connection final : public MidiInConnection {
      public:
        explicit Connection(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        ~Connection() override {
            std::lock_guard lock(shared_->mu);
            --shared_->open_connections;
        }

      private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::midi_clock::testing
