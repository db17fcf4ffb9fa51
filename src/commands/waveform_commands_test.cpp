#include "commands/waveform_commands.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/decode_for_waveform.hpp"
#include "base/base64.hpp"
#include "commands/file_reads.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/similarity_commands_fixture.hpp"
#include "test_support/stalling_share.hpp"

namespace vesk::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

test::Audio blocks(std::vector<float> levels, unsigned channels, unsigned rate = 8000) {
    // One second per level; every channel c holds level / (c + 1).
    test::Audio a;
    a.channels = channels;
    a.sample_rate = rate;
    for (const float level : levels)
        for (unsigned f = 0; f < rate; ++f)
            for (unsigned c = 0; c < channels; ++c)
                a.samples.push_back(level / static_cast<float>(c + 1));
    return a;
}

Bytes decoded(const nlohmann::json& channel) {
    auto bytes = base::base64_decode(channel.get<std::string>());
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : Bytes{};
}

class WaveformCommandTest : public testing::SimilarityFixture {
  protected:
    std::filesystem::path wav(const std::string& name, const test::Audio& audio,
                              test::WavFormat format = test::WavFormat::Float32) {
        const auto path = dir_ / name;
        test::write_wav(path, audio, format);
        return path;
    }
    nlohmann::json detail(std::int64_t id, const std::string& region = R"("start": 0, "end": 2)",
                          int buckets = 2) {
        return ok("waveform_detail", R"({"id": )" + std::to_string(id) + ", " + region
                                         + R"(, "buckets": )" + std::to_string(buckets) + "}");
    }
    // A call under way; its answer comes through the future.
    std::future<testing::Answer> start(const std::string& command, const std::string& args) {
        auto promise = std::make_shared<std::promise<testing::Answer>>();
        auto answer = promise->get_future();
        shell::Call call =
            shell::read_call_message(R"({"cmd": ")" + command + R"(", "args": )" + args + "}");
        call.reply = shell::Reply(
            [promise](bool ok, std::string payload) {
                promise->set_value(testing::Answer{ok, std::move(payload)});
            },
            command);
        dispatcher_.dispatch(std::move(call));
        return answer;
    }
    std::shared_ptr<const analysis::WaveformAudio> slot_audio(std::int64_t id) {
        std::lock_guard lock(state_->waveform_cache.mutex);
        const auto& entry = state_->waveform_cache.value;
        return entry && entry->id == id ? entry->audio : nullptr;
    }
};

TEST_F(WaveformCommandTest, DetailOfRealFiles) {
    add_row(1, 1, wav("mono.wav", blocks({0.25f, -0.5f}, 1)).string());
    add_row(2, 1, wav("stereo.wav", blocks({0.5f, 1.0f}, 2)).string());
    add_row(3, 1, wav("quad.wav", blocks({1.0f, 0.5f}, 4)).string());
    add_row(4, 1, wav("quiet.wav", blocks({0.0f, 0.0f}, 1)).string());

    const auto m = detail(1);
    ASSERT_EQ(m.at("channels").size(), 1u);
    EXPECT_EQ(decoded(m["channels"][0]), (Bytes{128, 255}));
    EXPECT_EQ(m.at("duration"), 2.0);
    // The region is cut at the end of the audio.
    EXPECT_EQ(decoded(detail(1, R"("start": -1, "end": 4)", 4)["channels"][0]),
              (Bytes{128, 128, 255, 255}));
    EXPECT_EQ(decoded(detail(1, R"("start": 1.5, "end": 0.2)", 3)["channels"][0]),
              (Bytes{255, 255, 255}));
    EXPECT_EQ(decoded(detail(1, R"("start": 5, "end": 9)", 2)["channels"][0]), (Bytes{0, 0}));
    EXPECT_EQ(decoded(detail(1, R"("start": 0, "end": 2)", 0)["channels"][0]).size(), 1u);
    EXPECT_EQ(decoded(detail(1, R"("start": 0, "end": 2)", 100000)["channels"][0]).size(), 8192u);

    // Stereo: both channels, each against the one peak; more channels keep the first two.
    const auto s = detail(2);
    ASSERT_EQ(s.at("channels").size(), 2u);
    EXPECT_EQ(decoded(s["channels"][0]), (Bytes{128, 255}));
    EXPECT_EQ(decoded(s["channels"][1]), (Bytes{64, 128}));
    const auto q = detail(3);
    ASSERT_EQ(q.at("channels").size(), 2u);
    EXPECT_EQ(decoded(q["channels"][1]), (Bytes{128, 64}));

    const auto quiet = detail(4);
    EXPECT_EQ(decoded(quiet["channels"][0]), (Bytes{0, 0}));
    EXPECT_EQ(quiet.at("duration"), 2.0);
}

TEST_F(WaveformCommandTest, LongFilesAreCutAt900Seconds) {
    test::Audio a;
    a.sample_rate = 8000;
    a.samples.assign(8000u * 901u, 0.25f);
    a.samples.back() = 0.5f;  // past the cut: not seen
    add_row(1, 1, wav("long.wav", a, test::WavFormat::Pcm16).string());
    const auto d = detail(1, R"("start": 899, "end": 1000)", 2);
    EXPECT_EQ(d.at("duration"), 900.0);
    EXPECT_EQ(decoded(d["channels"][0]), (Bytes{255, 255}));
    EXPECT_EQ(decoded(detail(1, R"("start": 950, "end": 960)", 2)["channels"][0]), (Bytes{0, 0}));
}

TEST_F(WaveformCommandTest, FailuresAndTheSlot) {
    add_row(1, 1, wav("a.wav", blocks({0.5f, 0.25f}, 1)).string());
    add_row(2, 1, (dir_ / "broken.wav").string());
    test::write_wav(dir_ / "broken.wav", blocks({0.5f}, 1));
    std::filesystem::resize_file(dir_ / "broken.wav", 30);
    db::testing::exec(
        *db_,
        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime, added_at)"
        " VALUES (3, 3, '"
            + (dir_ / "a.wav").string() + "x', '', 'off', 'wav', 1, 1, 1);");

    EXPECT_EQ(fails("waveform_detail", R"({"id": 9, "start": 0, "end": 1, "buckets": 2})"),
              "Sample not found");
    EXPECT_EQ(fails("waveform_detail", R"({"id": 3, "start": 0, "end": 1, "buckets": 2})"),
              "This sample's drive isn't connected");
    EXPECT_EQ(fails("waveform_detail", R"({"id": 1, "start": 0, "end": 1, "buckets": -1})"),
              "invalid args `buckets` for command `waveform_detail`: invalid value: integer `-1`, "
              "expected usize");
    EXPECT_EQ(fails("waveform_detail", R"({"id": 1, "start": 0, "buckets": 2})"),
              "invalid args `end` for command `waveform_detail`: command waveform_detail missing "
              "required key end");

    detail(1);
    const auto audio = slot_audio(1);
    ASSERT_TRUE(audio);
    // A file that cannot be decoded gives the decoder's text and leaves the slot alone.
    const auto text = analysis::decode_for_waveform(dir_ / "broken.wav");
    ASSERT_FALSE(text);
    EXPECT_EQ(fails("waveform_detail", R"({"id": 2, "start": 0, "end": 1, "buckets": 2})"),
              text.error().message);
    EXPECT_EQ(slot_audio(1), audio);

    // A hit decodes nothing again, and still answers with the row gone or its drive
    // disconnected.
    EXPECT_EQ(decoded(detail(1, R"("start": 1, "end": 2)", 1)["channels"][0]), (Bytes{128}));
    EXPECT_EQ(slot_audio(1), audio);
    db::testing::exec(*db_, "UPDATE sources SET online = 0 WHERE id = 1");
    EXPECT_EQ(decoded(detail(1)["channels"][0]), (Bytes{255, 128}));
    db::testing::exec(*db_, "DELETE FROM samples WHERE id = 1");
    EXPECT_EQ(decoded(detail(1)["channels"][0]), (Bytes{255, 128}));
    EXPECT_EQ(slot_audio(1), audio);
}

// Calls that read files on a drive that does not answer hold no command thread: the
// page's other calls go on. Calls on one row share its read, and past the bound of
// reads under way a call is refused with a sentence rather than holding a thread.
TEST_F(WaveformCommandTest, ReadsOnADriveThatDoesNotAnswerHoldNoCallOfThePage) {
    const auto root = dir_ / "share";
    std::filesystem::create_directories(root);
    constexpr int kRows = 70;
    for (int i = 1; i <= kRows; ++i)
        test::write_wav(root / (std::to_string(i) + ".wav"), blocks({0.5f}, 1));
    auto share = test::StallingShare::start(root, dir_ / "mnt");
    if (!share)
        GTEST_SKIP() << "FUSE is not available here";
    for (int i = 1; i <= kRows; ++i)
        add_row(i, 1, (*share / (std::to_string(i) + ".wav")).string());
    share->hold_opens();
    share->hold_stats();

    const auto call = [](int id) {
        return R"({"id": )" + std::to_string(id) + R"(, "start": 0, "end": 1, "buckets": 2})";
    };
    std::vector<std::future<testing::Answer>> same, others, dates;
    for (int i = 0; i < kRows; ++i)
        same.push_back(start("waveform_detail", call(1)));
    for (int id = 2; id <= kRows; ++id)
        others.push_back(start("waveform_detail", call(id)));
    for (int i = 0; i < 10; ++i)
        dates.push_back(start("file_dates", R"({"ids": [1, 2]})"));

    // The command threads (eight here) are free for everything else.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ok("get_sample", R"({"id": 2})").at("id"), 2);
    EXPECT_EQ(ok("get_samples", R"({"ids": [3, 4]})").size(), 2u);

    // Past the bound the calls are answered at once, while the reads still hang.
    const auto refused_now = [&] {
        std::size_t n = 0;
        for (auto& f : others)
            n += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        return n;
    };
    const std::size_t past_bound = kRows - FileReads<int>::kMaxReads;
    for (int i = 0; i < 3000 && refused_now() < past_bound; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(refused_now(), past_bound);

    share->answer();
    for (auto& f : same) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto a = f.get();
        EXPECT_TRUE(a.ok) << a.payload;  // one read for all: none was past the bound
    }
    std::size_t refused = 0;
    for (auto& f : others) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto a = f.get();
        if (!a.ok) {
            EXPECT_EQ(a.payload, kTooManyReads);
            ++refused;
        }
    }
    // The one row's read and the others up to the bound ran; file_dates reads on its own.
    EXPECT_EQ(refused, past_bound);
    for (auto& f : dates) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        const auto a = f.get();
        ASSERT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(a.value().size(), 2u);
    }
}

TEST_F(WaveformCommandTest, AReusedIdOrARewrittenFileIsDecodedAgain) {
    add_row(1, 1, wav("first.wav", blocks({0.5f, 0.25f}, 1)).string());
    EXPECT_EQ(decoded(detail(1)["channels"][0]), (Bytes{255, 128}));

    // The row goes and a new one takes its id (as SQLite hands out a deleted last id).
    db::testing::exec(*db_, "DELETE FROM samples WHERE id = 1");
    add_row(1, 1, wav("second.wav", blocks({0.25f, 0.5f}, 1)).string());
    EXPECT_EQ(decoded(detail(1)["channels"][0]), (Bytes{128, 255}));

    // The same file rewritten in place, longer.
    wav("second.wav", blocks({0.5f, 0.5f, 0.25f}, 1));
    const auto longer = detail(1, R"("start": 0, "end": 3)", 3);
    EXPECT_EQ(decoded(longer["channels"][0]), (Bytes{255, 255, 128}));
    EXPECT_EQ(longer.at("duration"), 3.0);

    // Rewritten with the same size: the modification time tells.
    const auto path = dir_ / "second.wav";
    wav("second.wav", blocks({0.125f, 0.25f, 1.0f}, 1));
    std::filesystem::last_write_time(
        path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(decoded(detail(1, R"("start": 0, "end": 3)", 3)["channels"][0]),
              (Bytes{32, 64, 255}));
}

}  // namespace
}  // namespace vesk::commands
