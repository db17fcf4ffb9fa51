#pragma once

// The close policy: while unsaved takes exist and setting "takes_retention" is exactly
// "quit", closing the window asks the page first (event "quit-requested" with the number
// of takes) and keeps the window. Once "quit_app" has set the quitting flag, when the
// page is gone, or on any failure to read, the close proceeds.

#include "shell/emitters.hpp"
#include "shell/state_registry.hpp"

namespace vesk::shell {

// True when the window must stay open because the page was asked to confirm.
bool handle_close_request(const StateRegistry& states, const HostLink& link);

}  // namespace vesk::shell
