#include "shell/dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json/read.hpp"
#include "shell/runtime.hpp"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

struct Answer {
    bool ok = false;
    std::string payload;
};

// Builds a call whose answer lands in a future.
struct Caller {
    Call call;
    std::future<Answer> answer;
};

Caller make_call(std::string command, std::string args_json = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    Caller out;
    out.answer = promise->get_future();
    out.call.command = command;
    out.call.args = std::make_shared<const json::Value>(json::Value::parse(args_json));
    out.call.reply = Reply(
        [promise](bool ok, std::string payload) {
            promise->set_value(Answer{ok, std::move(payload)});
        },
        command);
    return out;
}

struct TestState {
    int value = 7;
};

// A small command table of the kinds of handlers the commands module writes.
CommandTable test_table() {
    std::vector<CommandEntry> entries;
    entries.push_back({"get_sample", [](CommandContext& ctx) -> base::Result<std::string> {
                           VESK_TRY_ASSIGN(auto state, ctx.state<TestState>());
                           VESK_TRY_ASSIGN(auto id, ctx.arg("id", json::read_i64));
                           VESK_TRY_ASSIGN(auto limit, ctx.optional_arg("limit", json::read_usize));
                           return std::to_string(id + state->value
                                                 + static_cast<std::int64_t>(limit.value_or(0)));
                       }});
    entries.push_back({"play", [](CommandContext& ctx) -> base::Result<std::string> {
                           VESK_TRY_ASSIGN(auto start, ctx.optional_arg("start", json::read_f64));
                           VESK_TRY_ASSIGN(auto looping, ctx.arg("looping", json::read_bool));
                           (void)start;
                           return looping ? "true" : "false";
                       }});
    entries.push_back({"explode", [](CommandContext&) -> base::Result<std::string> {
                           throw std::runtime_error("bad \"thing\"");
                       }});
    entries.push_back({"explode_blocking", [](CommandContext& ctx) -> base::Result<std::string> {
                           return ctx.blocking([]() -> base::Result<std::string> {
                               throw std::runtime_error("disk gone");
                           });
                       }});
    entries.push_back({"ok_blocking", [](CommandContext& ctx) -> base::Result<std::string> {
                           return ctx.blocking([]() -> base::Result<std::string> { return "42"; });
                       }});
    entries.push_back({"refuse", [](CommandContext&) -> base::Result<std::string> {
                           return base::fail("Sample not found");
                       }});
    entries.push_back({"silent", [](CommandContext&) -> base::Result<std::string> {
                           return std::string("null");
                       }});
    return CommandTable(std::move(entries));
}

class DispatcherTest : public ::testing::Test {
  protected:
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    CommandRuntime runtime{RuntimeSizes{16, 16}};
    Dispatcher dispatcher{test_table(), states, runtime.runtime()};

    Answer run(std::string command, std::string args = "{}") {
        auto caller = make_call(std::move(command), std::move(args));
        dispatcher.dispatch(std::move(caller.call));
        EXPECT_EQ(caller.answer.wait_for(10s), std::future_status::ready);
        return caller.answer.get();
    }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    states->manage(std::make_shared<TestState>());
    for (const char* name : {"Play", "pla", "play ", "playx", "get_samplE", "seven_7", ""}) {
        auto caller = make_call(name);
        EXPECT_FALSE(dispatcher.invoke_handler(caller.call)) << name;
        dispatcher.dispatch(std::move(caller.call));
        const Answer a = caller.answer.get();
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.payload, std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(run("play", R"({"looping": true})").payload, "true");
}

TEST_F(DispatcherTest, ArgumentTexts) {
    states->manage(std::make_shared<TestState>());
    struct Case {
        const char* command;
        const char* args;
        bool ok;
        const char* payload;
    };
    const Case cases[] = {
        {"get_sample", R"({"id": 3})", true, "10"},
        {"get_sample", R"({"id": 3, "limit": null, "extra": "x"})", true, "10"},
        {"get_sample", R"({"id": 3, "limit": 2})", true, "12"},
        {"get_sample", R"({})", false,
         "invalid args `id` for command `get_sample`: command get_sample missing required key id"},
        {"get_sample", R"([1])", false,
         "invalid args `id` for command `get_sample`: command get_sample missing required key id"},
        {"get_sample", R"({"id": null})", false,
         "invalid args `id` for command `get_sample`: invalid type: null, expected i64"},
        {"get_sample", R"({"id": 1.5})", false,
         "invalid args `id` for command `get_sample`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"get_sample", R"({"id": 1, "limit": -1})", false,
         "invalid args `limit` for command `get_sample`: invalid value: integer `-1`, expected "
         "usize"},
        // Only the first failing argument in declared order is named.
        {"play", R"({"start": "x"})", false,
         "invalid args `start` for command `play`: invalid type: string \"x\", expected f64"},
        {"play", R"({"start": 1})", false,
         "invalid args `looping` for command `play`: command play missing required key looping"},
        {"play", R"({"looping": false})", true, "false"},
        {"refuse", "{}", false, "Sample not found"},
        {"silent", "{}", true, "null"},
    };
    for (const Case& c : cases) {
        const Answer a = run(c.command, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args;
        EXPECT_EQ(a.payload, c.payload) << c.command << " " << c.args;
    }
}

TEST_F(DispatcherTest, MissingStateIsAnsweredBeforeArguments) {
    const Answer a = run("get_sample", R"({"id": "wrong"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload,
              "state not managed for field `state` on command `get_sample`. You must call "
              "`.manage()` before using this command");
    states->manage(std::make_shared<TestState>());
    EXPECT_EQ(run("get_sample", R"({"id": 1})").payload, "8");
}

TEST_F(DispatcherTest, ThrowingBodiesAnswerTaskFailureAndLaterCallsWork) {
    const Answer direct = run("explode");
    EXPECT_FALSE(direct.ok);
    EXPECT_TRUE(direct.payload.starts_with("task ")) << direct.payload;
    EXPECT_TRUE(direct.payload.ends_with(" panicked with message \"bad \\\"thing\\\"\""))
        << direct.payload;

    const Answer pooled = run("explode_blocking");
    EXPECT_FALSE(pooled.ok);
    EXPECT_TRUE(pooled.payload.ends_with(" panicked with message \"disk gone\"")) << pooled.payload;
    // The number is the failed task's own, a positive integer.
    const std::string number = pooled.payload.substr(5, pooled.payload.find(' ', 5) - 5);
    EXPECT_GT(std::stoull(number), 0u);

    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run("ok_blocking").payload, "42");
        EXPECT_FALSE(run("explode_blocking").ok);
    }
}

TEST(DispatcherRuntime, SlowCallsOverlap) {
    // Eight calls block until all eight have started; a ninth still finishes while they
    // wait. With any queueing below the cap this would hang and time out.
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    std::vector<CommandEntry> entries;
    entries.push_back({"slow", [&](CommandContext& ctx) -> base::Result<std::string> {
                           return ctx.blocking([&]() -> base::Result<std::string> {
                               std::unique_lock lock(mu);
                               ++started;
                               cv.notify_all();
                               cv.wait_for(lock, 20s, [&] { return release; });
                               return std::string(release ? "\"done\"" : "\"timed out\"");
                           });
                       }});
    entries.push_back({"quick", [](CommandContext&) -> base::Result<std::string> {
                           return std::string("1");
                       }});
    auto states = std::make_shared<StateRegistry>();
    CommandRuntime runtime(RuntimeSizes{16, 16});
    Dispatcher dispatcher(CommandTable(std::move(entries)), states, runtime.runtime());

    std::vector<std::future<Answer>> slow;
    for (int i = 0; i < 8; ++i) {
        auto caller = make_call("slow");
        slow.push_back(std::move(caller.answer));
        dispatcher.dispatch(std::move(caller.call));
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 8; }));
    }
    auto quick = make_call("quick");
    dispatcher.dispatch(std::move(quick.call));
    ASSERT_EQ(quick.answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(quick.answer.get().payload, "1");
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (auto& f : slow) {
        ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(f.get().payload, "\"done\"");
    }
}

TEST(Reply, AnswersExactlyOnce) {
    std::vector<Answer> answers;
    {
        Reply reply([&](bool ok, std::string p) { answers.push_back({ok, std::move(p)}); }, "cmd");
        Reply copy = reply;
        EXPECT_TRUE(copy.resolve("1"));
        EXPECT_FALSE(reply.reject("late"));
    }
    {
        // A call dropped without an answer is still answered, once.
        Reply reply([&](bool ok, std::string p) { answers.push_back({ok, std::move(p)}); }, "cmd");
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].payload, "1");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].payload, "Command cmd ended without an answer");
}

TEST(Runtime, RefusedTasksAreCancelled) {
    auto states = std::make_shared<StateRegistry>();
    Runtime refusing{[](base::Task) { return false; },
                     [](base::Task) {
                         return false;
                     }};
    Dispatcher dispatcher(test_table(), states, refusing);
    auto caller = make_call("ok_blocking");
    dispatcher.dispatch(std::move(caller.call));
    const Answer a = caller.answer.get();
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.payload.ends_with(" was cancelled")) << a.payload;

    // Commands run inline, blocking bodies refused.
    Runtime inline_only{[](base::Task t) {
                            t();
                            return true;
                        },
                        [](base::Task) {
                            return false;
                        }};
    Dispatcher second(test_table(), states, inline_only);
    auto again = make_call("ok_blocking");
    second.dispatch(std::move(again.call));
    const Answer b = again.answer.get();
    EXPECT_TRUE(b.payload.starts_with("task ") && b.payload.ends_with(" was cancelled"))
        << b.payload;
}

}  // namespace
}  // namespace vesk::shell
