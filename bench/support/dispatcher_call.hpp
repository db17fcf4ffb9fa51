#pragma once

// For benchmarks that call the program's command table as the page does: one call
// (argument text in, answer text out; a refused call ends the benchmark), and the
// median and 95th percentile of a set of timings.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "shell/call.hpp"
#include "shell/dispatcher.hpp"

namespace vesk::bench {

struct Figures {
    double median_ms, p95_ms;
};

inline double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto p95 = static_cast<std::size_t>(0.95 * static_cast<double>(ms.size() - 1) + 0.5);
    return {ms[ms.size() / 2], ms[p95]};
}

inline std::string call(shell::Dispatcher& dispatcher, const std::string& command,
                        const std::string& args_text) {
    auto args = json::parse_text(args_text);
    if (!args) {
        std::fprintf(stderr, "args: %s\n", args.error().message.c_str());
        std::exit(1);
    }
    std::promise<std::pair<bool, std::string>> answer;
    auto done = answer.get_future();
    shell::Call c;
    c.command = command;
    c.args = std::make_shared<const json::Value>(std::move(*args));
    c.reply = shell::Reply(
        [&answer](bool ok, std::string payload) {
            answer.set_value({ok, std::move(payload)});
        },
        command);
    dispatcher.dispatch(std::move(c));
    auto [ok, payload] = done.get();
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", command.c_str(), payload.c_str());
        std::exit(1);
    }
    return payload;
}

}  // namespace vesk::bench
