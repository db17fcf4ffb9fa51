#pragma once

// Shared by the hosts' tests: a host with the program's two dispatchers behind it (the
// test's own commands and the framework's), routed as the program routes them.

#include <memory>
#include <utility>
#include <vector>

#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "shell/framework_commands.hpp"
#include "shell/runtime.hpp"
#include "shell/state_registry.hpp"
#include "test_support/asset_blobs.hpp"

namespace vesk::shell::testing {

// `HostT` is made from `host_args`; the dispatchers run on a runtime of their own.
template <class HostT>
struct HostRig {
    template <class... Args>
    explicit HostRig(std::vector<CommandEntry> own, Args&&... host_args)
        : host(std::forward<Args>(host_args)...),
          own_dispatcher(CommandTable(std::move(own)), states, runtime.runtime(), &host),
          framework(framework_command_table(), states, runtime.runtime(), &host),
          router(own_dispatcher, framework) {
        host.set_router([this](Call call) { router.route(std::move(call)); });
    }

    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    CommandRuntime runtime{RuntimeSizes{8, 8}};
    HostT host;
    Dispatcher own_dispatcher;
    Dispatcher framework;
    CallRouter router;
};

}  // namespace vesk::shell::testing
