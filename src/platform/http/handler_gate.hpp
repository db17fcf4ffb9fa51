#pragma once

// What ends the browser host's handlers at its stop. The handlers use what the host was
// given (the router, the download filter, the page's files, the scripted desktop) only
// inside a pass, and a call waits for its command's answer outside of one. The stop
// closes the gate: no pass is given any more, and every call still waiting is answered
// with the closing sentence at once, so no connection thread waits for a command while
// the program ends, and none uses what the program lets go of after the stop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/reply.hpp"

namespace vesk::platform::http {

class HandlerGate {
    struct Slot;  // one call's answer

  public:
    class Pass {
      public:
        explicit Pass(HandlerGate& gate) : gate_(&gate) {}
        Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass();

      private:
        HandlerGate* gate_;
    };

    // The answer one call waits for: its command's, or the closing sentence when the
    // gate closes first (at once when it is closed already). The first answer wins.
    class Answer {
      public:
        explicit Answer(HandlerGate& gate);
        ~Answer();
        Answer(const Answer&) = delete;
        Answer& operator=(const Answer&) = delete;

        // Gives the command's answer; may outlive this object.
        shell::Responder responder() const;
        // Waits for the answer: ok with the JSON text, or not with the sentence.
        std::pair<bool, std::string> wait();

      private:
        HandlerGate& gate_;
        std::shared_ptr<Slot> slot_;
        std::list<std::shared_ptr<Slot>>::iterator entry_;
    };

    // A pass while the gate is open; none once it closed.
    std::optional<Pass> enter();

    // Gives no pass any more, answers the waiting calls with `sentence` (those whose
    // commands do not answer within a moment) and waits for the passes given to be
    // handed back, until `deadline`. Later calls change nothing but the wait.
    void close(const std::string& sentence, std::chrono::steady_clock::time_point deadline);
    // Waits for every pass to be handed back, however long (the work inside a pass is
    // short: none waits for a command).
    void wait_for_passes();

  private:
    std::mutex mu_;  // guards the members below
    std::condition_variable passes_back_;
    bool closed_ = false;
    std::string sentence_;
    std::size_t passes_ = 0;
    std::list<std::shared_ptr<Slot>> waiting_;
};

// A route's handler run inside a pass; once the gate is closed, 503.
template <class Handler>
auto gated(HandlerGate& gate, Handler handler) {
    return [&gate, handler = std::move(handler)](const auto& req, auto& res) {
        if (auto pass = gate.enter())
            handler(req, res);
        else
            res.status = 503;
    };
}

}  // namespace vesk::platform::http
