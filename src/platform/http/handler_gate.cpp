/*
 * Counts the passes in use and lists the calls still waiting, so that close() can settle both.
 * Each waiting call shares a Slot with its responder, and whichever of the command and the gate
 * fills it first decides the answer. mu_ is taken before a slot's mu, never the other way round.
 */
#include "platform/http/handler_gate.hpp"

#include <algorithm>

namespace vesk::platform::http {

struct HandlerGate::Slot {
    std::mutex mu;  // guards the members below
    std::condition_variable given;
    std::optional<std::pair<bool, std::string>> answer;

    void give(bool ok, std::string payload) {
        std::lock_guard lock(mu);
        if (answer)
            return;
        answer.emplace(ok, std::move(payload));
        given.notify_all();
    }
};

HandlerGate::Pass::~Pass() {
    if (gate_ == nullptr)
        return;
    std::lock_guard lock(gate_->mu_);
    if (--gate_->passes_ == 0)
        gate_->passes_back_.notify_all();
}

HandlerGate::Answer::Answer(HandlerGate& gate) : gate_(gate), slot_(std::make_shared<Slot>()) {
    std::lock_guard lock(gate_.mu_);
    if (gate_.closed_)
        slot_->give(false, gate_.sentence_);
    // Listed even when already answered, so the destructor can always erase its entry. Checking
    // closed_ and inserting under one lock means a closing gate cannot miss a new call.
    entry_ = gate_.waiting_.insert(gate_.waiting_.end(), slot_);
}

HandlerGate::Answer::~Answer() {
    std::lock_guard lock(gate_.mu_);
    gate_.waiting_.erase(entry_);
}

shell::Responder HandlerGate::Answer::responder() const {
    // Captures the slot rather than this, so a command may answer after the Answer is gone.
    return [slot = slot_](bool ok, std::string payload) {
        slot->give(ok, std::move(payload));
    };
}

std::pair<bool, std::string> HandlerGate::Answer::wait() {
    std::unique_lock lock(slot_->mu);
    slot_->given.wait(lock, [this] { return slot_->answer.has_value(); });
    return *slot_->answer;
}

std::optional<HandlerGate::Pass> HandlerGate::enter() {
    std::lock_guard lock(mu_);
    if (closed_)
        return std::nullopt;
    ++passes_;
    return Pass(*this);
}

void HandlerGate::close(const std::string& sentence,
                        std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mu_);
    if (!closed_) {
        closed_ = true;
        sentence_ = sentence;
        // A command answering as the stop comes (Quit itself) still gets its own answer
        // out; the others are answered with the sentence.
        const auto grace = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        const auto all_answered = [this] {
            for (const auto& slot : waiting_) {
                std::lock_guard slot_lock(slot->mu);
                if (!slot->answer)
                    return false;
            }
            return true;
        };
        // An answer signals only its own slot, hence the short timed waits. They also release mu_,
        // letting passes come back and finished calls leave the list.
        while (!all_answered() && Clock::now() < grace)
            passes_back_.wait_for(lock, std::chrono::milliseconds(5));
        for (const auto& slot : waiting_)
            slot->give(false, sentence_);
    }
    // Gives up at the deadline even with passes still out; wait_for_passes() has no such bound.
    passes_back_.wait_until(lock, deadline, [this] { return passes_ == 0; });
}

void HandlerGate::wait_for_passes() {
    std::unique_lock lock(mu_);
    passes_back_.wait(lock, [this] { return passes_ == 0; });
}

}  // namespace vesk::platform::http
