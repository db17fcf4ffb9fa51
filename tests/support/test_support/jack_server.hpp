#pragma once

// A private JACK server with the dummy driver for the tests, under its own server name
// so that it meets no other JACK server on the machine. Stopped by its process id.

#include <string>

#include <sys/types.h>

namespace vesk::test {

class JackServer {
  public:
    JackServer();
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // True once clients can connect.
    bool ready() const { return ready_; }
    const std::string& log() const { return log_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string log_;
};

}  // namespace vesk::test
