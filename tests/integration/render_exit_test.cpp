// A stop signal while a long render runs: the render ends at once, its call is answered,
// and the program exits in a moment instead of after the render.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include "program_process.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::test::read_file;
using namespace std::chrono_literals;
using nlohmann::json;

struct Page {
    int port = 0;
    std::string token;

    // The call's answer ({"ok": ..., ...}), or null when the connection gave none.
    json call(const std::string& cmd, const json& args, int read_seconds = 20) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(read_seconds, 0);
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        auto res = client.Post("/ipc", {{"Authorization", "Bearer " + token}, {"Origin", origin}},
                               json{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
        if (!res || res->status != 200)
            return json();
        return json::parse(res->body);
    }
};

TEST(RenderExit, AStopSignalEndsARenderUnderWayAndTheProgram) {
    vesk::test::TempDir home;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    // A minute of audio four octaves up: several minutes of work for the stretcher.
    const fs::path lib = home / "Music" / "lib";
    fs::create_directories(lib);
    vesk::test::write_wav(lib / "Loop.wav", vesk::test::tone(220, 60.0, 0.5, 44100, 2));

    vesk::test::Started program = vesk::test::start(
        home.path(), "program", {"--serve", "--token-file", (home / "token").string()});
    for (int i = 0; i < 3000 && read_file(home / "token").empty() && !poll_exit(program); ++i)
        std::this_thread::sleep_for(20ms);
    const std::string address = read_file(home / "token");  // http://127.0.0.1:PORT/#t=TOKEN
    const std::size_t colon = address.rfind(':'), mark = address.find("/#t=");
    ASSERT_NE(mark, std::string::npos) << address << read_file(program.err);
    Page page{std::stoi(address.substr(colon + 1, mark - colon - 1)), address.substr(mark + 4)};
    while (!page.token.empty() && page.token.back() == '\n')
        page.token.pop_back();

    ASSERT_EQ(page.call("add_sources", {{"paths", {lib.string()}}})["ok"], true);
    json ids;
    for (int i = 0; i < 600; ++i) {
        ids = page.call("query_ids", {{"filters", json::object()}})["value"];
        if (ids.is_array() && !ids.empty())
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(ids.is_array() && ids.size() == 1) << ids.dump();

    auto render = std::async(std::launch::async, [&] {
        return page.call(
            "render_sample",
            {{"id", ids[0]}, {"params", {{"semitones", 48}}}, {"label", "up"}, {"keep", false}},
            300);
    });
    // Under way: the file is decoded well within this, the stretch takes minutes.
    EXPECT_EQ(render.wait_for(3s), std::future_status::timeout);

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(program.pid, SIGTERM), 0);
    while (!poll_exit(program) && std::chrono::steady_clock::now() < signalled + 60s)
        std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::steady_clock::now() - signalled;
    const bool ended = program.exit_code.has_value();
    stop(program);
    ASSERT_TRUE(ended) << "still running a minute after the stop signal";
    EXPECT_EQ(*program.exit_code, 0) << read_file(program.err);
    std::printf("exit %lld ms after the stop signal\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    // Answered with the reason (the render's own, or the host's for a call whose answer
    // did not come within a moment of the stop on a busy machine), or cut off with the
    // connection; never a file.
    const json answer = render.get();
    if (!answer.is_null()) {
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_THAT(answer["error"].get<std::string>(),
                    testing::AnyOf("The render was stopped because the program is closing",
                                   "Brimloft Rururazer is closing, so this call was stopped."));
    }
    const fs::path cache = home / "cache" / "local.brimloft.rururazer" / "renders";
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

}  // namespace
