#include "audio/file_loader.hpp"

#include <chrono>
#include <future>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace vesk::audio {
namespace {

// Loads whose open never returns until the test lets them: the threads of a drive that
// does not answer.
struct HungDrive {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();

    std::function<LoadedFiles()> open() {
        return [answered = answered] {
            answered.wait();
            return LoadedFiles{};
        };
    }
};

std::function<LoadedFiles()> local_file(std::string name) {
    return [name = std::move(name)] {
        LoadedFiles out;
        out.error = name;  // stands for what was read
        return out;
    };
}

// The result for `serial`, skipping those of loads let go.
LoadedFiles result_of(base::Receiver<LoadedFiles>& rx, std::uint64_t serial) {
    for (;;) {
        auto got = rx.recv_timeout(std::chrono::seconds(30));
        if (!got)
            return LoadedFiles{};
        if (got->serial == serial)
            return std::move(*got);
    }
}

// Every click on a file that never opens lets the one before go: the wanted load is the
// newest only, so a local file still loads however many hung ones came before it.
TEST(FileLoader, LoadsLetGoLeaveRoomForAFileThatOpens) {
    auto [tx, rx] = base::make_channel<LoadedFiles>();
    HungDrive share;
    std::uint64_t serial = 0;
    {
        FileLoader loader(tx);
        std::size_t refused = 0;
        for (int i = 0; i < 50; ++i) {
            loader.let_go();
            if (loader.submit(++serial, "/share/kicks", share.open()))
                ++refused;
        }
        // The drive's folder keeps at most the bound of threads; past it, its files are
        // refused, not queued.
        EXPECT_EQ(loader.running(), FileLoader::kMaxRunning);
        EXPECT_EQ(refused, 50 - FileLoader::kMaxRunning);

        loader.let_go();
        ASSERT_EQ(loader.submit(++serial, "/home/me/loops", local_file("loop")), std::nullopt);
        EXPECT_EQ(result_of(rx, serial).error, "loop");

        // Other folders take the spare threads, and then they are gone too.
        std::size_t spare = 0;
        for (int i = 0; i < 20; ++i) {
            loader.let_go();
            if (!loader.submit(++serial, "/other/" + std::to_string(i), share.open()))
                ++spare;
        }
        EXPECT_EQ(spare, FileLoader::kSpareRunning);
        EXPECT_EQ(loader.running(), FileLoader::kMaxRunning + FileLoader::kSpareRunning);
        loader.let_go();
        const auto refusal = loader.submit(++serial, "/home/me/loops", local_file("loop"));
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find("do not answer"), std::string::npos) << *refusal;

        // Once the drive answers, its threads end and loads start again.
        share.answer.set_value();
        while (loader.running() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(loader.submit(++serial, "/share/kicks", local_file("kick")), std::nullopt);
        EXPECT_EQ(result_of(rx, serial).error, "kick");
    }
}

// Loads still wanted are what the first bound counts: past it a play is refused, and a
// load that ends gives its place back.
TEST(FileLoader, WantedLoadsAreBounded) {
    auto [tx, rx] = base::make_channel<LoadedFiles>();
    HungDrive share;
    FileLoader loader(tx);
    for (std::size_t i = 0; i < FileLoader::kMaxLoads; ++i)
        ASSERT_EQ(loader.submit(i + 1, "/share/" + std::to_string(i), share.open()), std::nullopt);
    const auto refusal = loader.submit(100, "/home/me", local_file("loop"));
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("still loading"), std::string::npos) << *refusal;
    share.answer.set_value();
    std::set<std::uint64_t> answered;
    for (std::size_t i = 0; i < FileLoader::kMaxLoads; ++i)
        if (auto got = rx.recv_timeout(std::chrono::seconds(30)))
            answered.insert(got->serial);
    EXPECT_EQ(answered.size(), FileLoader::kMaxLoads);
    while (loader.running() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(loader.submit(101, "/home/me", local_file("loop")), std::nullopt);
    EXPECT_EQ(result_of(rx, 101).error, "loop");
}

}  // namespace
}  // namespace vesk::audio
