#pragma once

// A private X server for the tests: Xvfb picks a free display number itself and writes
// it to a pipe once it accepts clients, so nothing races for a number or waits on a
// guess. Local connections only, and no reset when the last client leaves: a server
// that resets refuses the connections that come meanwhile, and the tests' tools come
// and go. Stopped by its process id.

#include <string>

#include <sys/types.h>

namespace vesk::test {

class Xvfb {
  public:
    // `screen` as Xvfb takes it: width x height x depth.
    explicit Xvfb(const std::string& screen = "1024x768x24");
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N" once the server accepts clients; empty when it could not start.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace vesk::test
