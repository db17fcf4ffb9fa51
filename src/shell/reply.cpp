#include "shell/reply.hpp"

#include <atomic>
#include <new>
#include <utility>

#include "shell/frame_texts.hpp"

namespace vesk::shell {

struct Reply::State {
    Responder responder;
    std::string command;
    std::atomic<bool> done{false};

    bool answer(bool ok, std::string payload) {
        if (done.exchange(true))
            return false;
        if (responder)
            responder(ok, std::move(payload));
        return true;
    }

    // The last copy of an unanswered call still answers it, also when memory is short.
    ~State() {
        if (done.load())
            return;
        try {
            answer(false, "Command " + command + " ended without an answer");
        } catch (const std::bad_alloc&) {
            try {
                answer(false, std::string(kOutOfMemory));
            } catch (...) {
            }
        } catch (...) {
        }
    }
};

Reply::Reply(Responder responder, std::string command) : state_(std::make_shared<State>()) {
    state_->responder = std::move(responder);
    state_->command = std::move(command);
}

bool Reply::resolve(std::string json_text) const {
    return state_ && state_->answer(true, std::move(json_text));
}

bool Reply::reject(std::string sentence) const {
    return state_ && state_->answer(false, std::move(sentence));
}

bool Reply::answered() const {
    return !state_ || state_->done.load();
}

}  // namespace vesk::shell
