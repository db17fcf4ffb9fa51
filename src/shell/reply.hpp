#pragma once

// The answer of one call. Every call is answered exactly once: the first resolve or
// reject wins, later ones are ignored, and a call dropped without an answer is
// rejected, so the page never waits for ever.

#include <functional>
#include <memory>
#include <string>

namespace vesk::shell {

// Carries the answer back to the page: ok with the JSON text of the result, or not
// ok with the sentence the page shows.
using Responder = std::function<void(bool ok, std::string payload)>;

class Reply {
  public:
    Reply() = default;
    Reply(Responder responder, std::string command);

    // Both return false when the call was answered already.
    bool resolve(std::string json_text) const;
    bool reject(std::string sentence) const;
    bool answered() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vesk::shell
