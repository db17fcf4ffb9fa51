#pragma once

// Test double for the output port layer: a scripted list of ports, opens that can be
// made to fail, a log of every message sent, and ports that can vanish while open.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "midi_out/port_layer.hpp"

namespace vesk::midi_out::testing {

using Bytes = std::vector<std::uint8_t>;

class FakeOutPorts final : public MidiOutPortLayer {
  public:
    struct Shared {
        std::mutex mu;  // guards the members below
        std::vector<std::optional<std::string>> ports;
        std::set<std::string> refuse_open;  // names whose open fails
        std::vector<Bytes> sent;
        std::vector<std::string> opened;  // connection names, one per open
        int open_connections = 0;
        bool vanished = false;  // sends fail from now on
        int lists = 0;
    };

    FakeOutPorts() : shared_(std::make_shared<Shared>()) {}

    std::vector<std::optional<std::string>> output_ports() override {
        std::lock_guard lock(shared_->mu);
        ++shared_->lists;
        return shared_->ports;
    }

    tl::expected<std::unique_ptr<MidiOutConnection>, PortOpenError> open_output(
        std::string_view name, std::string_view connection_name) override {
        std::lock_guard lock(shared_->mu);
        bool found = false;
        for (const auto& port : shared_->ports)
            found = found || (port && *port == name);
        if (!found)
            return tl::unexpected(PortOpenError{true, {}});
        if (shared_->refuse_open.count(std::string(name)))
            return tl::unexpected(PortOpenError{false, "port is busy"});
        shared_->opened.emplace_back(connection_name);
        ++shared_->open_connections;
        return std::make_unique<Connection>(shared_);
    }

    std::shared_ptr<Shared> shared() const { return shared_; }

    std::vector<Bytes> take_sent() {
        std::lock_guard lock(shared_->mu);
        return std::exchange(shared_->sent, {});
    }
    int open_connections() const {
        std::lock_guard lock(shared_->mu);
        return shared_->open_connections;
    }

  private:
    class Connection final : public MidiOutConnection {
      public:
        explicit Connection(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
        ~Connection() override {
            std::lock_guard lock(shared_->mu);
            --shared_->open_connections;
        }
        base::Result<> send(std::span<const std::uint8_t> bytes) override {
            std::lock_guard lock(shared_->mu);
            if (shared_->vanished)
                return base::fail("the port is gone");
            shared_->sent.emplace_back(bytes.begin(), bytes.end());
            return {};
        }

      private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::midi_out::testing
