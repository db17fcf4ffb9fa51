/*
 * Runs the render commands against a temporary library holding one WAV and one MIDI file, and
 * checks the answers, the files on disk and the rows of the renders table together. The first
 * tests cover the cache: hits, files gone missing, parallel calls, keys and pruning. The later
 * ones cover clearing, clamped parameters, stopped renders and the waiting line. Tests that need a
 * queue hold the render turns themselves, so the commands must wait until the test lets go. The
 * order of promises, polls and releases in them is what makes the outcome repeatable.
 */
#include "commands/render_commands.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/clock.hpp"
#include "base/new_file.hpp"
#include "commands/render_limits.hpp"
#include "db/renders.hpp"
#include "decode/decode_all.hpp"
#include "midi/midi_file.hpp"
#include "midi/midi_writer.hpp"
#include "platform/desktop/gio_trash.hpp"
#include "render/cache_keys.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/command_helpers.hpp"

namespace vesk::commands {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time alike, to whole seconds. The ASSERT leaves just this helper
// when it fails; the calling test goes on.
void set_age(const fs::path& p, std::int64_t seconds_ago) {
    const struct timespec t = {::time(nullptr) - seconds_ago, 0};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A missing folder gives an empty list through the error code instead of throwing. Sorted, because
// directory order is unspecified and callers compare whole lists.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class RenderCommandsTest : public testing::EditFixture {
  protected:
    void SetUp() override {
        EditFixture::SetUp();
        const fs::path lib = dir_ / "lib";
        fs::create_directories(lib);
        // Half a second at 44100 is 22050 frames, the number the clamping test starts from.
        test::write_wav(lib / "Kick 90.wav", test::tone(110, 0.5, 0.5, 44100, 2));
        std::vector<records::SeqNote> notes{{60, 0, 1, 1}, {64, 1, 1, 1}};
        const auto bytes = midi::write_midi_file(notes, 4, 120, "riff");
        std::ofstream(lib / "Riff.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Sample 20 is the audio file, without a category; sample 21 is the MIDI file, with one,
        // since MIDI renders look the category up.
        db::testing::exec(
            *db_, "INSERT INTO sources (id, path, name, added_at) VALUES (10, '" + lib.string()
                      + "', 'lib', 1);"
                        "INSERT INTO samples (id, source_id, path, dir, name, ext, size, mtime,"
                        " added_at, category) VALUES"
                        " (20, 10, '" + (lib / "Kick 90.wav").string()
                      + "', '', 'Kick 90', 'wav', 1, 1, 1, NULL),"
                        " (21, 10, '" + (lib / "Riff.mid").string()
                      + "', '', 'Riff', 'mid', 1, 1, 1, 'Bass');");
    }

    fs::path scratch() const { return state_->renders_dir; }
    fs::path renders() const { return dir_ / "Music/Brimloft Rururazer/Renders"; }

    // Returns an empty string when the answer isn't text, so a failed call shows up as a path
    // mismatch. The label is pasted in as it is and must need no JSON escaping.
    std::string render(std::int64_t id, bool keep, const std::string& label = "fast",
                       const std::string& params = R"({"rate": 1.5, "beat": 0.5})") {
        const auto v =
            ok("render_sample", R"({"id": )" + std::to_string(id) + R"(, "params": )" + params
                                    + R"(, "label": ")" + label + R"(", "keep": )"
                                    + (keep ? "true" : "false") + "}");
        return v.is_string() ? v.get<std::string>() : std::string();
    }

    // The source changed on disk but keeps its time and size: a render from it now
    // fails, so an answer proves the cache was used.
    void spoil_source_keeping_its_time() {
        const fs::path p = dir_ / "lib/Kick 90.wav";
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // As many x bytes as the file had, so the size stays. The stream is closed by the end of
        // the statement, before the times are put back; a later write would change them again.
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            << std::string(static_cast<std::size_t>(st.st_size), 'x');
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
};

TEST_F(RenderCommandsTest, RendersOnceThenAnswersFromTheCacheAndKeepsOnDemand) {
    const std::string first = render(20, false);
    EXPECT_EQ(fs::path(first), scratch() / "Kick 90 (fast).wav");
    spoil_source_keeping_its_time();
    // (A render of the spoiled file would fail: the answers below come from the cache.)
    EXPECT_FALSE(fails("render_sample",
                       R"({"id": 20, "params": {"rate": 1.25}, "label": "x", "keep": false})")
                     .empty());
    EXPECT_EQ(render(20, false), first);
    // Only the beat differs: the same key.
    EXPECT_EQ(render(20, false, "fast", R"({"rate": 1.5, "beat": 0.25})"), first);

    // The cached file is moved to Renders, not copied or rendered again, so the first path is
    // gone.
    const std::string kept = render(20, true);
    EXPECT_EQ(fs::path(kept), renders() / "Kick 90 (fast).wav");
    EXPECT_FALSE(fs::exists(first));
    // The row now points into Renders, and a request without keep is answered from there.
    EXPECT_EQ(render(20, false), kept);
    EXPECT_EQ(render(20, true), kept);
}

TEST_F(RenderCommandsTest, AFileGoneFromTheCacheIsRenderedAgainUnderAFreeName) {
    const std::string first = render(20, false, "  ");
    EXPECT_EQ(fs::path(first).filename(), "Kick 90.wav");
    // The row stays while its file goes, so the lookup finds a path that doesn't exist and renders
    // again. The name is free once more, which gives the same path.
    fs::remove(first);
    EXPECT_EQ(render(20, false, "  "), first);
    EXPECT_TRUE(fs::exists(first));

    // A taken name gets a number; a slash in the label becomes a hyphen.
    std::ofstream(scratch() / "Kick 90 (a-b).wav") << "someone else's";
    const std::string numbered = render(20, false, "a/b", R"({"semitones": 1})");
    EXPECT_EQ(fs::path(numbered).filename(), "Kick 90 (a-b) 2.wav");
    const auto key = render::render_cache_key(
        dir_ / "lib/Kick 90.wav",
        *records::read_process_params(nlohmann::json::parse(R"({"semitones": 1})")));
    // The row has to hold the numbered path, not the name first asked for, or the next hit would
    // hand out the other file.
    EXPECT_EQ(db::cached_render_path(*db_, key).value(), numbered);
}

TEST_F(RenderCommandsTest, ParallelCallsForOneKeyRenderOnce) {
    constexpr int kCalls = 8;
    std::vector<std::future<std::string>> answers;
    // launch::async puts each call on a thread of its own; a deferred one would run during get(),
    // one after the other.
    for (int i = 0; i < kCalls; ++i)
        answers.push_back(std::async(std::launch::async, [this] { return render(20, false); }));
    std::set<std::string> paths;
    for (auto& a : answers)
        paths.insert(a.get());
    EXPECT_EQ(paths.size(), 1u);
    // A second render would have found the name taken and left a numbered file beside this one.
    EXPECT_EQ(files_in(scratch()), std::vector<std::string>{"Kick 90 (fast).wav"});
}

TEST_F(RenderCommandsTest, MidiSamplesRenderAsMidiFiles) {
    const std::string path =
        render(21, false, "+2 st", R"({"semitones": 2, "rate": 1.5, "beat": 0.5})");
    EXPECT_EQ(fs::path(path), scratch() / "Riff (+2 st).mid");
    auto model = midi::load_midi_file(path);
    ASSERT_TRUE(model) << model.error().message;
    ASSERT_EQ(model->notes.size(), 2u);
    // Two semitones up: 60 becomes 62 and 64 becomes 66. The rate multiplies the tempo, 120 * 1.5
    // = 180.
    EXPECT_EQ(model->notes[0].pitch, 62);
    EXPECT_EQ(model->notes[1].pitch, 66);
    EXPECT_EQ(model->tempo, 180.0);
    // Another rate is another key and another file; other settings are not.
    EXPECT_EQ(render(21, false, "+2 st", R"({"semitones": 2.2, "rate": 1.5, "beat": 0.5,
                                            "gainDb": 6})"),
              path);
}

TEST_F(RenderCommandsTest, PrunesTheCacheAfterAnUncachedRender) {
    fs::create_directories(scratch());
    std::ofstream(scratch() / "old.wav") << "old";
    // Eight days is past the week the cache allows; young.mid has just been written and stays.
    set_age(scratch() / "old.wav", 8 * 86'400);
    std::ofstream(scratch() / "young.mid") << "young";
    db::testing::exec(*db_, "INSERT INTO renders (key, path, created_at) VALUES ('k', '"
                                + (scratch() / "old.wav").string() + "', 1);");
    const std::string fresh = render(20, false);
    EXPECT_EQ(files_in(scratch()), (std::vector<std::string>{"Kick 90 (fast).wav", "young.mid"}));
    EXPECT_FALSE(db::cached_render_path(*db_, "k").value());
    EXPECT_EQ(fs::path(fresh).filename(), "Kick 90 (fast).wav");
}

TEST_F(RenderCommandsTest, FailuresAreTheirSentences) {
    EXPECT_EQ(fails("render_sample", R"({"id": 999, "params": {}, "label": "", "keep": false})"),
              "Sample not found");
    EXPECT_EQ(fails("render_sample", R"({"id": 6, "params": {}, "label": "", "keep": false})"),
              "This sample's drive isn't connected");
    // Cut down to the four bytes of the header's tag, so it is still found by its path but can't
    // be parsed.
    std::ofstream(dir_ / "lib/Riff.mid", std::ios::trunc) << "MThd";
    EXPECT_EQ(fails("render_sample", R"({"id": 21, "params": {}, "label": "", "keep": false})"),
              "Not a MIDI file");
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM renders"), 0);
    EXPECT_TRUE(files_in(scratch()).empty());
}

TEST_F(RenderCommandsTest, UsageOfMissingFoldersIsZero) {
    const auto u = ok("renders_usage", "{}");
    EXPECT_EQ(u.at("path"), renders().string());
    EXPECT_EQ(u.at("all"), nlohmann::json({{"files", 0}, {"bytes", 0}}));
    EXPECT_EQ(u.at("scratch"), nlohmann::json({{"files", 0}, {"bytes", 0}}));
}

TEST_F(RenderCommandsTest, ClearMovesOldRendersToTheTrashAndEmptiesTheCache) {
    // The desktop's own trash is used here, so its files must land under this scoped home, where
    // the test looks for them.
    test::ScopedHome home;
    state_->trash = std::make_shared<platform::desktop::GioTrash>();
    const std::string cached = render(20, false);
    fs::create_directories(renders());
    std::ofstream(renders() / "old.wav") << "12345";
    // 31 days is past the 30 asked for below, and 8 days is not, although it is past the cache's
    // week: that limit doesn't apply to Renders.
    set_age(renders() / "old.wav", 31 * 86'400);
    std::ofstream(renders() / "recent.wav") << "1";
    set_age(renders() / "recent.wav", 8 * 86'400);
    db::testing::exec(*db_, "INSERT INTO renders (key, path, created_at) VALUES ('old', '"
                                + (renders() / "old.wav").string() + "', 1);");

    const auto cleared = ok("clear_renders", R"({"olderThanDays": 30})");
    // old.wav held five bytes. The emptied cache file isn't counted in cleared.
    EXPECT_EQ(cleared.at("cleared"), nlohmann::json({{"files", 1}, {"bytes", 5}}));
    EXPECT_EQ(cleared.at("failed"), 0);
    EXPECT_EQ(cleared.at("usage").at("all").at("files"), 1);
    EXPECT_EQ(cleared.at("usage").at("scratch").at("files"), 0);
    EXPECT_EQ(files_in(renders()), std::vector<std::string>{"recent.wav"});
    EXPECT_TRUE(fs::exists(home.data_home() / "Trash/files/old.wav"));
    EXPECT_FALSE(fs::exists(cached));
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM renders"), 0);

    // A null age sets no limit, so recent.wav goes too; leaving the argument out, as below, does
    // the same.
    const auto empty = ok("clear_renders", R"({"olderThanDays": null})");
    EXPECT_EQ(empty.at("cleared"), nlohmann::json({{"files", 1}, {"bytes", 1}}));
    const auto nothing = ok("clear_renders", "{}");
    EXPECT_EQ(nothing.at("cleared"), nlohmann::json({{"files", 0}, {"bytes", 0}}));
    EXPECT_EQ(nothing.at("failed"), 0);
}

// Clearing also removes the temporary files of renders killed while writing, in both
// folders, but not the one a render is writing now.
TEST_F(RenderCommandsTest, ClearRemovesWhatKilledRendersLeft) {
    fs::create_directories(renders());
    fs::create_directories(scratch());
    std::ofstream(renders() / "Loop (slow).wav.part") << "half";
    std::ofstream(scratch() / "Kick 90 (fast).wav.part") << "half";

    // Two signals fix the order: filling says the writer has its temporary file open, cleared lets
    // it finish. Clearing happens in between.
    std::promise<void> filling, cleared;
    std::thread writer([&] {
        const auto written =
            base::write_new_file(scratch() / "live.wav", [&](std::FILE* out) -> base::Result<> {
                std::fputs("RIFF", out);
                filling.set_value();
                cleared.get_future().wait();
                return {};
            });
        EXPECT_TRUE(written) << written.error().message;
    });
    filling.get_future().wait();
    const auto answer = ok("clear_renders", "{}");
    // Must come before join(), as the writer waits for it.
    cleared.set_value();
    writer.join();
    EXPECT_EQ(answer.at("cleared").at("files"), 0);
    EXPECT_EQ(files_in(renders()), std::vector<std::string>{});
    // The write finishes after the clear and still produces live.wav, so its temporary file was
    // spared.
    EXPECT_EQ(files_in(scratch()), std::vector<std::string>{"live.wav"});
}

// Speeds and transpositions outside the range render as its nearest ends (the cache
// keeps them apart by what was asked, which is harmless).
TEST_F(RenderCommandsTest, OutOfRangeParamsRenderAsTheRangesEnds) {
    // Frames follow from the 22050 of the source. Transposing alone keeps the length; a rate of
    // 1e9 ends at 4, and 22050 / 4 = 5512.5 comes out as 5513; 1e-9 ends at 0.25, and 22050 / 0.25
    // = 88200.
    const struct {
        const char* params;
        std::uint64_t frames;
    } cases[] = {
        {R"({"semitones": -1000})", 22050},
        {R"({"semitones": 1000, "rate": 1e9})", 5513},
        {R"({"rate": 1e-9, "mode": "repitch"})", 88200},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = render(20, false, "x" + std::to_string(++n), c.params);
        ASSERT_FALSE(path.empty()) << c.params;
        std::vector<float> samples;
        auto info = decode::decode_all(path, std::nullopt, samples);
        ASSERT_TRUE(info) << c.params;
        EXPECT_EQ(info->frames, c.frames) << c.params;
    }
}

// A render past its time limit, or under way when the program closes, ends with the
// reason, writes no file and leaves no row: the next call renders afresh.
TEST_F(RenderCommandsTest, AStoppedRenderAnswersWhyAndLeavesNothing) {
    const std::string args =
        R"({"id": 20, "params": {"rate": 2}, "label": "stopped", "keep": false})";
    // No time at all, so the render is over its limit as soon as it runs.
    state_->render_time_limit = std::chrono::steady_clock::duration::zero();
    EXPECT_EQ(fails("render_sample", args), "The render took too long and was stopped");
    // Put back, or the next render would end for the time limit and not for the closing.
    state_->render_time_limit = std::chrono::minutes(10);

    // A minute of audio four octaves up takes minutes; the closing program stops it.
    test::write_wav(dir_ / "lib/Kick 90.wav", test::tone(110, 60.0, 0.5, 44100, 2));
    std::promise<testing::Answer> answered;
    // run() returns with the answer, so the call needs its own thread for the test to stop it
    // meanwhile.
    std::thread call([&] {
        answered.set_value(
            run("render_sample",
                R"({"id": 20, "params": {"semitones": 48}, "label": "up", "keep": true})"));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_renders(*state_);
    call.join();
    const testing::Answer answer = answered.get_future().get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload, "The render was stopped because the program is closing");
    EXPECT_EQ(files_in(scratch()), std::vector<std::string>{});
    EXPECT_EQ(files_in(renders()), std::vector<std::string>{});
    EXPECT_EQ(db::testing::count(*db_, "SELECT count(*) FROM renders"), 0);
}

// More renders than processors: the others wait, and each one's time limit counts from
// the start of its own turn, so time spent waiting never fails a render; the closing
// program ends a waiting render with its sentence.
TEST_F(RenderCommandsTest, RendersBeyondTheProcessorsWaitTheirTurnAndAllDeliver) {
    base::FakeClock clock;
    // Render time now moves when the test advances it, so the ten-second limit can be passed
    // without waiting.
    state_->render_clock = &clock;
    state_->render_time_limit = std::chrono::seconds(10);
    state_->render_turns.set_limit(2);
    // Two renders hold both processors.
    std::optional<render::RenderTurns::Turn> busy[2] = {state_->render_turns.wait({}),
                                                        state_->render_turns.wait({})};
    constexpr int kCalls = 5;
    std::vector<std::future<testing::Answer>> calls;
    // Transpositions of 1 to 5 semitones give five keys, so the calls each need a turn instead of
    // sharing one flight.
    for (int i = 0; i < kCalls; ++i) {
        const std::string args = R"({"id": 20, "params": {"semitones": )" + std::to_string(i + 1)
                                 + R"(}, "label": "up )" + std::to_string(i)
                                 + R"(", "keep": false})";
        calls.push_back(
            std::async(std::launch::async, [this, args] { return run("render_sample", args); }));
    }
    // All five must be in the line before the clock moves, or a late one would not have waited the
    // minute.
    while (state_->render_turns.waiting() != kCalls)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The calls have waited longer than a render may run.
    clock.advance(std::chrono::minutes(1));
    // The renders start after the minute has passed. Counted from the request they would be 50
    // seconds over the limit; counted from the turn they have used none.
    busy[0].reset();
    busy[1].reset();
    std::set<std::string> delivered;
    for (auto& call : calls) {
        const testing::Answer answer = call.get();
        ASSERT_TRUE(answer.ok) << answer.payload;
        const std::string path = nlohmann::json::parse(answer.payload).get<std::string>();
        EXPECT_TRUE(fs::exists(path)) << path;
        delivered.insert(path);
    }
    EXPECT_EQ(delivered.size(), std::size_t{kCalls});
    // Holds without a wait because a render gives its turn back before it answers.
    EXPECT_EQ(state_->render_turns.running(), 0u);

    busy[0] = state_->render_turns.wait({});
    busy[1] = state_->render_turns.wait({});
    auto waiting = std::async(std::launch::async, [this] {
        return run("render_sample",
                   R"({"id": 20, "params": {"rate": 0.5}, "label": "late", "keep": false})");
    });
    // Stopping earlier could catch the call before it has joined the line.
    while (state_->render_turns.waiting() != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop_renders(*state_);
    const testing::Answer closing = waiting.get();
    EXPECT_FALSE(closing.ok);
    EXPECT_EQ(closing.payload, "The render was stopped because the program is closing");
}

// A waiting render holds no command thread: with more renders asked than there are
// command threads, a query still answers while they wait; past the line's bound a
// render is refused at once; and once the turn comes every waiting one delivers (one
// renders, the others find its file).
TEST_F(RenderCommandsTest, WaitingRendersLeaveTheCommandThreadsFreeAndTheLineIsBounded) {
    state_->render_turns.set_limit(1);
    std::optional<render::RenderTurns::Turn> busy = state_->render_turns.wait({});
    ASSERT_TRUE(busy);

    std::mutex mu;
    std::condition_variable answered;
    std::vector<testing::Answer> answers;
    // Dispatches without waiting for the reply, unlike run(), so forty requests can be outstanding
    // at once.
    auto call = [&](const std::string& command, const std::string& args) {
        shell::Call c;
        c.command = command;
        c.args = std::make_shared<const json::Value>(nlohmann::json::parse(args));
        c.reply = shell::Reply(
            [&](bool ok, std::string payload) {
                std::lock_guard lock(mu);
                answers.push_back({ok, std::move(payload)});
                answered.notify_all();
            },
            command);
        dispatcher_.dispatch(std::move(c));
    };
    // Five times the command threads (8), more than the line holds.
    constexpr std::size_t kRenders = 40;
    // The labels differ but the rate doesn't, so all forty share one key.
    for (std::size_t i = 0; i < kRenders; ++i)
        call("render_sample", R"({"id": 20, "params": {"rate": 1.5}, "label": "r)"
                                  + std::to_string(i) + R"(", "keep": false})");
    const std::size_t refused = kRenders - render::kMaxWaitingRenders;
    {
        // While the one turn is held, an accepted render can't answer, so the replies that arrive
        // now are the refusals. They fill the front of answers, and the loop further down starts
        // at refused for that reason.
        std::unique_lock lock(mu);
        ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10),
                                      [&] { return answers.size() == refused; }));
        for (const auto& a : answers) {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.payload, kTooManyRenders);
        }
    }
    EXPECT_EQ(state_->render_turns.waiting(), render::kMaxWaitingRenders);
    std::promise<testing::Answer> stats;
    {
        // A plain query, dispatched while the renders wait; if they held the command threads it
        // would time out below.
        shell::Call c;
        c.command = "library_stats";
        c.args = std::make_shared<const json::Value>(json::Value::object());
        c.reply = shell::Reply(
            [&](bool ok, std::string payload) {
                stats.set_value({ok, std::move(payload)});
            },
            c.command);
        dispatcher_.dispatch(std::move(c));
    }
    auto stats_answer = stats.get_future();
    ASSERT_EQ(stats_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stats_answer.get().ok);

    // Frees the single turn, which lets the first render run and the rest find its file in the
    // cache.
    busy.reset();
    std::unique_lock lock(mu);
    ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return answers.size() == kRenders; }));
    std::set<std::string> delivered;
    for (std::size_t i = refused; i < kRenders; ++i) {
        ASSERT_TRUE(answers[i].ok) << answers[i].payload;
        delivered.insert(answers[i].value().get<std::string>());
    }
    EXPECT_EQ(delivered.size(), 1u);
    EXPECT_TRUE(fs::exists(*delivered.begin()));
    EXPECT_EQ(state_->render_turns.waiting(), 0u);
}

// A Trash that refuses what it is given, as a volume without one does.
struct RefusingTrash final : render::Trash {
    // How many paths at the front are left in place; the others are removed. The answer is a
    // failure in both cases, which is how a partial move looks to clear_renders.
    std::size_t refuse_first = 0;
    base::Result<> move_to_trash(const std::vector<fs::path>& paths) override {
        for (std::size_t i = refuse_first; i < paths.size(); ++i)
            fs::remove(paths[i]);
        return base::fail("Trash not supported");
    }
};

TEST_F(RenderCommandsTest, ARefusedTrashIsTheSentenceOrCountedAsFailed) {
    auto trash = std::make_shared<RefusingTrash>();
    // Both files are refused, so nothing moves and the whole command fails with the reason.
    trash->refuse_first = 2;
    state_->trash = trash;
    fs::create_directories(renders());
    for (const char* name : {"a.wav", "b.wav"})
        std::ofstream(renders() / name) << "x";
    EXPECT_EQ(fails("clear_renders", "{}"),
              "Couldn't move renders to the Trash: Trash not supported");
    EXPECT_EQ(files_in(renders()), (std::vector<std::string>{"a.wav", "b.wav"}));
    // One of two is refused. The trash still reports failure, but since one file is gone the
    // answer counts 1 cleared and 1 failed.
    trash->refuse_first = 1;
    const auto some = ok("clear_renders", "{}");
    EXPECT_EQ(some.at("cleared").at("files"), 1);
    EXPECT_EQ(some.at("failed"), 1);
}

}  // namespace
}  // namespace vesk::commands
