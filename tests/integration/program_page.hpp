#pragma once

// The program serving its page, as the integration tests call it: started with its
// address (http://127.0.0.1:PORT/#t=TOKEN) written to a file, which gives the port and
// the token of the page's calls.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "program_process.hpp"

namespace vesk::test {

struct Page {
    int port = 0;
    std::string token;

    // The call's answer ({"ok": ..., ...}), or null when the connection gave none.
    nlohmann::json call(const std::string& body, int read_seconds = 20) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(read_seconds, 0);
        client.set_write_timeout(read_seconds, 0);
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        auto res = client.Post("/ipc", {{"Authorization", "Bearer " + token}, {"Origin", origin}},
                               body, "application/json");
        if (!res || res->status != 200)
            return nlohmann::json();
        return nlohmann::json::parse(res->body, nullptr, false);
    }
    nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                        int read_seconds = 20) const {
        return call(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(), read_seconds);
    }
};

// Starts the program serving on a free port, its folders under `home` and its address
// in home/token, and waits for that address (a minute at the most).
inline void start_serving(const fs::path& home, Started& program, Page& page) {
    using namespace std::chrono_literals;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    program = start(home, "program", {"--serve", "--token-file", (home / "token").string()});
    for (int i = 0; i < 3000 && read_file(home / "token").empty() && !poll_exit(program); ++i)
        std::this_thread::sleep_for(20ms);
    const std::string address = read_file(home / "token");
    const std::size_t colon = address.rfind(':'), mark = address.find("/#t=");
    ASSERT_NE(mark, std::string::npos) << address << read_file(program.err);
    page = Page{std::stoi(address.substr(colon + 1, mark - colon - 1)), address.substr(mark + 4)};
    while (!page.token.empty() && page.token.back() == '\n')
        page.token.pop_back();
}

// Adds `folder` as a source and waits for its samples to be listed (a minute at the
// most): the ids query_ids gives then, or what it gave last.
inline void add_source_and_wait(const Page& page, const fs::path& folder, nlohmann::json& ids) {
    using namespace std::chrono_literals;
    ASSERT_EQ(page.call("add_sources", {{"paths", {folder.string()}}})["ok"], true);
    for (int i = 0; i < 600; ++i) {
        ids = page.call("query_ids", {{"filters", nlohmann::json::object()}})["value"];
        if (ids.is_array() && !ids.empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
}

}  // namespace vesk::test
