/*
 * Runs save_variation and export_sample against the fixture's folder and database, with a
 * half-second mono WAV added as sample 20. Saves go through the fixture's ok and fails helpers,
 * while exports go through a second dispatcher tied to a scripted host, whose queued dialog
 * answers play the user's choices. The tests then look at what is left behind: files on disk,
 * source rows, rescans, and the log of host calls.
 */
#include "commands/variation_commands.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "commands/render_limits.hpp"
#include "decode/decode_all.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/command_helpers.hpp"
#include "test_support/window_commands_fixture.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;

class VariationCommandsTest : public testing::EditFixture {
  protected:
    void SetUp() override {
        EditFixture::SetUp();
        lib_ = dir_ / "lib";
        fs::create_directories(lib_);
        test::write_wav(lib_ / "Kick 90.wav", test::tone(110, 0.5, 0.5, 44100, 1));
        // The sample row must name the file just written, and both rows go in before the indexer
        // starts. The row's name, Kick 90, is the stem the saved files are expected to carry.
        db::testing::exec(*db_, "INSERT INTO sources (id, path, name, added_at) VALUES (10, '"
                                    + lib_.string()
                                    + "', 'lib', 1);"
                                      "INSERT INTO samples (id, source_id, path, dir, name, ext,"
                                      " size, mtime, added_at) VALUES (20, 10, '"
                                    + (lib_ / "Kick 90.wav").string()
                                    + "', '', 'Kick 90', 'wav', 1, 1, 1);");
        start_indexer();
    }

    // Hosted calls: the export dialog needs a desktop.
    testing::Answer hosted(const std::string& command, const std::string& args) {
        using namespace std::chrono_literals;
        // Shared with the reply callback, so the promise lives as long as that callback can still
        // run. A promise takes one value only: a command that replied twice would throw here.
        auto promise = std::make_shared<std::promise<testing::Answer>>();
        auto answer = promise->get_future();
        shell::Call c;
        c.command = command;
        c.args = std::make_shared<const json::Value>(nlohmann::json::parse(args));
        c.reply = shell::Reply(
            [promise](bool ok, std::string payload) {
                promise->set_value(testing::Answer{ok, std::move(payload)});
            },
            command);
        hosted_.dispatch(std::move(c));
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << command;
        return answer.get();
    }

    // Returns the path the command answers with, or an empty string when the answer is no string,
    // which then matches no expected path. The label is pasted into the JSON unescaped, so it must
    // hold no quotes or backslashes.
    std::string save(const std::string& label) {
        const auto v = ok("save_variation",
                          R"({"id": 20, "params": {"gainDb": -6}, "label": ")" + label + "\"}");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    fs::path variations() const { return dir_ / "Music/Brimloft Rururazer/Variations"; }

    fs::path lib_;
    // Declared before hosted_, which keeps a pointer to it: members are built in this order and
    // destroyed in reverse, so the host outlives its dispatcher.
    testing::ScriptedHost host_;
    shell::Dispatcher hosted_{command_table(), states_, runtime_.runtime(), &host_};
};

TEST_F(VariationCommandsTest, SaveVariationWritesANewFileAndAddsItsFolder) {
    // A label goes in parentheses after the sample's name, a name already taken gets a number, and
    // a label of spaces alone counts as none.
    EXPECT_EQ(fs::path(save("fast")), variations() / "Kick 90 (fast).wav");
    EXPECT_EQ(fs::path(save("fast")), variations() / "Kick 90 (fast) 2.wav");
    EXPECT_EQ(fs::path(save("   ")), variations() / "Kick 90.wav");
    std::vector<float> samples;
    auto info = decode::decode_all(variations() / "Kick 90 (fast).wav", std::nullopt, samples);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->channels, 1u);
    EXPECT_EQ(info->bits_per_sample, std::optional<std::uint32_t>(24));
    // The saved-sounds folder lies outside every source: Variations became one, and
    // each later save rescans it.
    const auto added = db::testing::count(
        *db_, "SELECT id FROM sources WHERE path = '" + variations().string() + "'");
    EXPECT_GT(added, 0);
    const auto scans = this->scans();
    // Without this check the loop below would pass on an empty list and prove nothing about
    // rescans.
    ASSERT_FALSE(scans.empty());
    for (const auto& s : scans)
        EXPECT_EQ(s, "source " + std::to_string(added));
}

// Speeds and transpositions outside the range save as its nearest ends, and a save the
// program's closing or its time limit stops answers with the reason and leaves no file.
TEST_F(VariationCommandsTest, OutOfRangeParamsSaveAsTheRangesEndsAndStopsLeaveNothing) {
    // The source has 0.5 s * 44100 = 22050 frames. Transposing keeps that length however far it
    // goes. The slowest speed is a quarter, 22050 * 4 = 88200 frames, and the fastest is four
    // times, 22050 / 4 = 5512.5, rounded up to 5513.
    const struct {
        const char* params;
        std::uint64_t frames;
    } cases[] = {
        {R"({"semitones": -1000})", 22050},
        {R"({"semitones": 1000})", 22050},
        {R"({"rate": 1e-9})", 88200},
        {R"({"rate": 1e9, "mode": "repitch"})", 5513},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto v = ok("save_variation", R"({"id": 20, "label": "x)" + std::to_string(++n)
                                                + R"(", "params": )" + c.params + "}");
        ASSERT_TRUE(v.is_string()) << c.params;
        std::vector<float> samples;
        auto info = decode::decode_all(v.get<std::string>(), std::nullopt, samples);
        ASSERT_TRUE(info) << c.params;
        EXPECT_EQ(info->frames, c.frames) << c.params;
    }

    // Counted after the four saves above, so a file left by either stopped render would show as a
    // difference at the end.
    const auto before = std::distance(fs::directory_iterator(variations()), {});
    // The time limit is tried first because stop_renders also fails renders that start after it.
    // The limit is then raised again, so the second failure can only come from the stop.
    state_->render_time_limit = std::chrono::steady_clock::duration::zero();
    EXPECT_EQ(fails("save_variation", R"({"id": 20, "label": "late", "params": {"rate": 2}})"),
              "The render took too long and was stopped");
    stop_renders(*state_);
    state_->render_time_limit = std::chrono::minutes(10);
    EXPECT_EQ(fails("save_variation", R"({"id": 20, "label": "late", "params": {"rate": 2}})"),
              "The render was stopped because the program is closing");
    EXPECT_EQ(std::distance(fs::directory_iterator(variations()), {}), before);
}

// The source's path is stored with a trailing slash and must still be recognised as the parent of
// Variations. A sixth source row would mean Variations had been added on its own as well.
TEST_F(VariationCommandsTest, SaveVariationInsideASourceRescansIt) {
    db::testing::exec(*db_, "INSERT INTO sources (id, path, name, added_at) VALUES (11, '"
                                + dir_.path().string() + "/Music/', 'Music', 1);");
    save("x");
    EXPECT_EQ(scans(), std::vector<std::string>{"source 11"});
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM sources"), 5);
}

TEST_F(VariationCommandsTest, ExportAsksWhereAndNeverReplaces) {
    const std::string args = R"({"id": 20, "params": {}, "fileName": "Kick 90 (fast).wav"})";
    // An empty answer is a cancelled dialog: the command succeeds with null, and the host log
    // shows it asked once, suggesting the given file name.
    host_.scripted.push_dialog_answer({});  // cancelled
    auto a = hosted("export_sample", args);
    ASSERT_TRUE(a.ok) << a.payload;
    EXPECT_EQ(a.payload, "null");
    const auto calls = host_.scripted.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(calls[0]),
              nlohmann::json::parse(R"({"call": "save_dialog", "title": "Export sample",)"
                                    R"( "suggestedName": "Kick 90 (fast).wav"})"));

    // A .wav ending is kept in whatever case it was typed, and any other ending is replaced. The
    // .5 of "Beat 1.5" counts as such an ending, so that choice becomes "Beat 1.wav".
    const std::pair<const char*, const char*> choices[] = {{"Kick", "Kick.wav"},
                                                           {"Kick.WAV", "Kick.WAV"},
                                                           {"Beat 1.5", "Beat 1.wav"},
                                                           {"Beat.mp3", "Beat.wav"}};
    for (const auto& [chosen, written] : choices) {
        host_.scripted.push_dialog_answer({(dir_ / "out" / chosen).string()});
        fs::create_directories(dir_ / "out");
        a = hosted("export_sample", args);
        ASSERT_TRUE(a.ok) << a.payload;
        EXPECT_EQ(nlohmann::json::parse(a.payload), (dir_ / "out" / written).string());
        EXPECT_TRUE(fs::exists(dir_ / "out" / written)) << written;
    }

    // Nothing is named plain "Kick" here, but the first choice above wrote Kick.wav. The clash
    // only shows once the ending has been added, so the check for an existing file has to use the
    // final name.
    const auto before = fs::file_size(dir_ / "out/Kick.wav");
    host_.scripted.push_dialog_answer({(dir_ / "out/Kick").string()});
    a = hosted("export_sample", args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload,
              "There's already a file named \u201cKick.wav\u201d there. Pick another name.");
    EXPECT_EQ(fs::file_size(dir_ / "out/Kick.wav"), before);
}

TEST_F(VariationCommandsTest, AnOfflineSampleFailsBeforeAnyDialog) {
    const auto a = hosted("export_sample", R"({"id": 6, "params": {}, "fileName": "hat.wav"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, "This sample's drive isn't connected");
    // An empty host log shows that the sample is looked up before the user is asked for a place to
    // save it.
    EXPECT_TRUE(host_.scripted.calls().empty());
    EXPECT_EQ(fails("save_variation", R"({"id": 999, "params": {}, "label": "x"})"),
              "Sample not found");
}

}  // namespace
}  // namespace vesk::commands
