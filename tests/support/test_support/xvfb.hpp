#pragma once

// A private X server for the tests: Xvfb picks a free display number itself and writes
// it to a pipe once it accepts clients, so nothing races for a number or waits on a
// guess. Local connections only. Stopped by its process id.

#include <string>

#include <sys/types.h>

namespace vesk::test {

class Xvfb {
  public:
    Xvfb();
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
