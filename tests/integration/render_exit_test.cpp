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
#include <nlohmann/json.hpp>
#include <signal.h>
#include <unistd.h>

#include "program_page.hpp"
#include "program_process.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::test::read_file;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(RenderExit, AStopSignalEndsARenderUnderWayAndTheProgram) {
    vesk::test::TempDir home;
    // A minute of audio four octaves up: several minutes of work for the stretcher.
    const fs::path lib = home / "Music" / "lib";
    fs::create_directories(lib);
    vesk::test::write_wav(lib / "Loop.wav", vesk::test::tone(220, 60.0, 0.5, 44100, 2));

    vesk::test::Started program;
    vesk::test::Page page;
    ASSERT_NO_FATAL_FAILURE(vesk::test::start_serving(home.path(), program, page));
    json ids;
    ASSERT_NO_FATAL_FAILURE(vesk::test::add_source_and_wait(page, lib, ids));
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
