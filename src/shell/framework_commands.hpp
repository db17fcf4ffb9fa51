#pragma once

// The framework commands the page calls ("plugin:window|minimize", "plugin:dialog|open",
// ...), as a command table over the host's desktop services, and the router that
// sends each call either there (after the grant check) or to the program's own
// commands.

#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::shell {

// Every granted key has an entry; those this program does not offer answer
// "{key} is not available in this program".
CommandTable framework_command_table();

class CallRouter {
  public:
    CallRouter(Dispatcher& own, Dispatcher& framework) : own_(own), framework_(framework) {}

    // Framework keys pass the grant check first ("Command {} not allowed by ACL");
    // names of neither kind are rejected with "Command {} not found".
    void route(Call call, bool local_page = true);

  private:
    Dispatcher& own_;
    Dispatcher& framework_;
};

}  // namespace vesk::shell
