// A stop signal while a long render runs: the render ends at once, its call is answered,
// and the program exits in a moment instead of after the render.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The browser host with its address in `home`/token, its folders under `home`.
pid_t start_serving(const fs::path& home) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (home / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (home / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "XDG_MUSIC_DIR=" + (home / "Music").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = VESK_PROGRAM;
    std::string serve = "--serve", token_file = "--token-file", token = (home / "token").string();
    std::vector<char*> argv = {program.data(), serve.data(), token_file.data(), token.data(),
                               nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit status once the process has ended, or none while it runs.
std::optional<int> exit_status(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return std::nullopt;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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

    const pid_t pid = start_serving(home.path());
    for (int i = 0; i < 3000 && read_file(home / "token").empty() && !exit_status(pid); ++i)
        std::this_thread::sleep_for(20ms);
    const std::string address = read_file(home / "token");  // http://127.0.0.1:PORT/#t=TOKEN
    const std::size_t colon = address.rfind(':'), mark = address.find("/#t=");
    ASSERT_NE(mark, std::string::npos) << address << read_file(home / "err");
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
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    std::optional<int> status;
    while (!(status = exit_status(pid)) && std::chrono::steady_clock::now() < signalled + 60s)
        std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::steady_clock::now() - signalled;
    if (!status) {
        ::kill(pid, SIGKILL);
        (void)waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(status) << "still running a minute after the stop signal";
    EXPECT_EQ(*status, 0) << read_file(home / "err");
    std::printf("exit %lld ms after the stop signal\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    // Answered with the reason, or cut off with the connection; never a file.
    const json answer = render.get();
    if (!answer.is_null()) {
        EXPECT_EQ(answer["ok"], false) << answer.dump();
        EXPECT_EQ(answer["error"], "The render was stopped because the program is closing");
    }
    const fs::path cache = home / "cache" / "local.brimloft.rururazer" / "renders";
    EXPECT_TRUE(!fs::exists(cache) || fs::is_empty(cache));
}

}  // namespace
