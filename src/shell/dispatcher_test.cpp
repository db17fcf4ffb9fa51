/*
 * Runs calls through a Dispatcher over a small table of sample handlers and compares the exact
 * answer texts. Calls are built either from parsed arguments, by make_call, or from message text,
 * by run_text; in both the Reply fulfils a promise and the test reads the matching future. The
 * fixture supplies real thread pools and a state registry that tests may fill after the dispatcher
 * exists. Further tests cover memory exhaustion in a child process, overlapping slow calls,
 * Reply's single answer and executors that refuse tasks.
 */
#include "shell/dispatcher.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include "base/json/read.hpp"
#include "shell/runtime.hpp"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

// What a Reply delivered: `payload` is the result text when `ok` is true and the error text
// otherwise.
struct Answer {
    bool ok = false;
    std::string payload;
};

// Builds a call whose answer lands in a future.
struct Caller {
    Call call;
    std::future<Answer> answer;
};

// The future is taken before the promise goes into the reply's callback, which then shares
// ownership of it, so the promise outlives this function. A second answer would make set_value
// throw, as a promise takes one value.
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

// The state get_sample adds to its id; the default 7 is part of the expected sums below.
struct TestState {
    int value = 7;
};

// 256 MiB, far more than the 24 MiB of address space the memory test leaves free.
constexpr std::size_t kHungryBytes = std::size_t{256} << 20;

// SIZE_MAX as the bound means no list here is refused for its length, so the failures come from
// the elements or from a value that isn't a list.
base::Result<std::vector<std::int64_t>> read_i64_list(const json::Value& v) {
    return json::read_list(v, {SIZE_MAX, ""}, json::read_i64);
}

// The page's call text as a host reads it, answered into a future.
Answer run_text(Dispatcher& dispatcher, std::string_view text) {
    // read_call_message may keep integer arrays as numbers beside the arguments, a path that
    // make_call's parsed arguments don't take. The reply is attached afterwards, as the text can't
    // carry one.
    Call call = read_call_message(text);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    call.reply = Reply(
        [promise](bool ok, std::string payload) {
            promise->set_value(Answer{ok, std::move(payload)});
        },
        call.command);
    dispatcher.dispatch(std::move(call));
    return answer.get();
}

// A small command table of the kinds of handlers the commands module writes.
CommandTable test_table() {
    std::vector<CommandEntry> entries;
    // Reads the state first, then the id, then the limit, and stops at the first failure; that
    // order decides which error a call with several faults gets. With id 3 and limit 2 the answer
    // is 3 + 7 + 2 = 12.
    entries.push_back({"get_sample", [](CommandContext& ctx) -> base::Result<std::string> {
                           VESK_TRY_ASSIGN(auto state, ctx.state<TestState>());
                           VESK_TRY_ASSIGN(auto id, ctx.arg("id", json::read_i64));
                           VESK_TRY_ASSIGN(auto limit, ctx.optional_arg("limit", json::read_usize));
                           return std::to_string(id + state->value
                                                 + static_cast<std::int64_t>(limit.value_or(0)));
                       }});
    entries.push_back({"play", [](CommandContext& ctx) -> base::Result<std::string> {
                           // `start` is read only so that a bad value is reported, ahead of any
                           // complaint about `looping`.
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
    // An id list as the id commands take it, and as a reader of parsed values does.
    entries.push_back({"sum_ids", [](CommandContext& ctx) -> base::Result<std::string> {
                           // Tries the list kept as numbers first and falls back to the JSON
                           // reader, which also produces the error texts for missing or malformed
                           // lists. The answer is the count and the sum: [1, -2, 3] gives "3,2".
                           auto kept = ctx.take_integer_list("ids");
                           std::vector<std::int64_t> ids;
                           if (kept) {
                               ids = std::move(*kept);
                           } else {
                               VESK_TRY_ASSIGN(ids, ctx.arg("ids", read_i64_list));
                           }
                           std::int64_t sum = 0;
                           for (const std::int64_t id : ids)
                               sum += id;
                           return std::to_string(ids.size()) + "," + std::to_string(sum);
                       }});
    entries.push_back({"count_ids", [](CommandContext& ctx) -> base::Result<std::string> {
                           // Never takes the kept list, so a list that was kept as numbers has to
                           // be rebuilt as a JSON array by the context. This covers the required
                           // key and, through `more`, the optional one.
                           VESK_TRY_ASSIGN(auto ids, ctx.arg("ids", read_i64_list));
                           VESK_TRY_ASSIGN(auto more, ctx.optional_arg("more", read_i64_list));
                           return std::to_string(ids.size()) + ","
                                  + std::to_string(more ? more->size() : 0);
                       }});
    // More memory than is left, in the command's task and in its blocking body.
    entries.push_back({"hungry", [](CommandContext&) -> base::Result<std::string> {
                           return std::string(kHungryBytes, 'x');
                       }});
    entries.push_back({"hungry_blocking", [](CommandContext& ctx) -> base::Result<std::string> {
                           return ctx.blocking([]() -> base::Result<std::string> {
                               // The allocation fails inside the body, so the exception is caught
                               // on the blocking pool and comes back as the Result of
                               // ctx.blocking.
                               std::vector<char> big(kHungryBytes);
                               return std::to_string(big.size());
                           });
                       }});
    return CommandTable(std::move(entries));
}

class DispatcherTest : public ::testing::Test {
  protected:
    // The dispatcher shares this same registry, so a state managed after construction is visible
    // to later calls. The runtime is declared before the dispatcher because the dispatcher's
    // initializer uses it.
    std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
    CommandRuntime runtime{RuntimeSizes{16, 16}};
    Dispatcher dispatcher{test_table(), states, runtime.runtime()};

    Answer run(std::string command, std::string args = "{}") {
        auto caller = make_call(std::move(command), std::move(args));
        dispatcher.dispatch(std::move(caller.call));
        // Handlers run on pool threads, so the answer may come after dispatch returns; an answer
        // slower than ten seconds counts as a failure.
        EXPECT_EQ(caller.answer.wait_for(10s), std::future_status::ready);
        return caller.answer.get();
    }
};

TEST_F(DispatcherTest, NamesMatchExactly) {
    states->manage(std::make_shared<TestState>());
    // Near misses in case, length and trailing space, plus the empty name, which yields "Command
    // not found" with two spaces.
    for (const char* name : {"Play", "pla", "play ", "playx", "get_samplE", "seven_7", ""}) {
        auto caller = make_call(name);
        // A miss must leave the call untouched: the same call is dispatched next and still has to
        // supply its name and its reply for the error text.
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
    // Successful get_sample rows add the state's 7: id 3 alone gives 10, and a null limit counts
    // as absent. An array such as [1] has no keys, so it fails like an empty object. A null id is
    // different: the key is present, so the reader rejects its type instead of reporting it
    // missing.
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
    // The id is wrong as well, yet only the missing state is reported, because the handler asks
    // for the state first. Once it is managed, id 1 answers 1 + 7 = 8.
    const Answer a = run("get_sample", R"({"id": "wrong"})");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload,
              "state not managed for field `state` on command `get_sample`. You must call "
              "`.manage()` before using this command");
    states->manage(std::make_shared<TestState>());
    EXPECT_EQ(run("get_sample", R"({"id": 1})").payload, "8");
}

TEST_F(DispatcherTest, ThrowingBodiesAnswerTaskFailureAndLaterCallsWork) {
    // The runtime error's text holds double quotes, and the answer shows them escaped inside its
    // own quotes.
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
    // The number starts at index 5, right after "task ", and runs to the next space: in "task 12
    // panicked" the space is at 7, so two characters are taken. stoull throws if no digits stand
    // there.
    EXPECT_GT(std::stoull(number), 0u);

    // Alternating good and throwing bodies shows that an exception doesn't leave the blocking pool
    // unusable.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run("ok_blocking").payload, "42");
        EXPECT_FALSE(run("explode_blocking").ok);
    }
}

// Id lists read from the call's text straight into numbers answer exactly as lists
// read from parsed values: whoever reads them, whatever they hold.
TEST_F(DispatcherTest, IntegerListsReadFromTheTextAnswerAsParsedOnes) {
    struct Case {
        const char* args;
        const char* sum_ids;
        const char* count_ids;
    };
    // With a repeated key the last value counts, whether or not the earlier one was a list of
    // integers: [1, 2] followed by [7] gives one id with sum 7, and a list followed by null is an
    // error. 9223372036854775808 is 2^63, one more than the largest std::int64_t, so it must be
    // refused and not wrap. One unfit element spoils the whole list, and the error names that
    // element.
    const Case cases[] = {
        {R"({"ids": [1, -2, 3]})", "3,2", "3,0"},
        {R"({"ids": []})", "0,0", "0,0"},
        {R"({"ids": [1], "more": [4, 5]})", "1,1", "1,2"},
        {R"({"ids": [1, 2], "ids": [7]})", "1,7", "1,0"},
        {R"({"ids": "no list", "ids": [7, 8]})", "2,15", "2,0"},
        {R"({"ids": [7, 8], "ids": null})",
         "invalid args `ids` for command `sum_ids`: invalid type: null, expected a sequence",
         "invalid args `ids` for command `count_ids`: invalid type: null, expected a sequence"},
        {R"({"ids": [1, "x"]})",
         "invalid args `ids` for command `sum_ids`: invalid type: string \"x\", expected i64",
         "invalid args `ids` for command `count_ids`: invalid type: string \"x\", expected i64"},
        {R"({"ids": [1, 2.0]})",
         "invalid args `ids` for command `sum_ids`: invalid type: floating point `2.0`, expected "
         "i64",
         "invalid args `ids` for command `count_ids`: invalid type: floating point `2.0`, "
         "expected i64"},
        {R"({"ids": [1, 9223372036854775808]})",
         "invalid args `ids` for command `sum_ids`: invalid value: integer "
         "`9223372036854775808`, expected i64",
         "invalid args `ids` for command `count_ids`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {R"({"ids": [1, [2]]})",
         "invalid args `ids` for command `sum_ids`: invalid type: sequence, expected i64",
         "invalid args `ids` for command `count_ids`: invalid type: sequence, expected i64"},
        {R"({"more": [1]})",
         "invalid args `ids` for command `sum_ids`: command sum_ids missing required key ids",
         "invalid args `ids` for command `count_ids`: command count_ids missing required key ids"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"sum_ids", "count_ids"}) {
            SCOPED_TRACE(std::string(command) + " " + c.args);
            // Splices the case's arguments into a full message, for example {"cmd": "sum_ids",
            // "args": {"ids": []}}. The arguments stay as raw text because parsing them first
            // would lose repeated keys before the reader sees them.
            const std::string text =
                std::string(R"({"cmd": ")") + command + R"(", "args": )" + c.args + "}";
            const Answer from_text = run_text(dispatcher, text);
            const Answer parsed = run(command, c.args);
            EXPECT_EQ(from_text.payload,
                      std::string_view(command) == "sum_ids" ? c.sum_ids : c.count_ids);
            // Besides matching the table, the two routes must agree with each other, in the text
            // and in success or failure.
            EXPECT_EQ(from_text.payload, parsed.payload);
            EXPECT_EQ(from_text.ok, parsed.ok);
        }
    }
}

// Under an address-space limit a call too large to read, a command and a blocking
// body that ask for more than is left are each answered with the sentence, and the
// next call works: nothing aborts. Runs in a child process, which the limit binds.
[[noreturn]] void answer_calls_past_an_address_space_limit() {
    // The exit code tells the parent what happened: 0 when the answers are right, 1 for wrong
    // answers, 2 when calls fail before the limit is set, 3 when the limit can't be set.
    auto states = std::make_shared<StateRegistry>();
    CommandRuntime runtime(RuntimeSizes{4, 4});
    Dispatcher dispatcher(test_table(), states, runtime.runtime());
    const std::string small = R"({"cmd": "sum_ids", "args": {"ids": [1, 2]}})";
    // Both pools have a thread before the limit.
    if (run_text(dispatcher, small).payload != "2,3"
        || run_text(dispatcher, R"({"cmd": "ok_blocking", "args": {}})").payload != "42")
        std::exit(2);
    // Four million ids: about 32 MB of text, whose numbers do not fit in 24 MB more.
    std::string text = R"({"cmd": "sum_ids", "args": {"ids": [)";
    // The 4,000,000 numbers have seven digits each, eight bytes with the comma, so the text is
    // about 32,000,000 bytes. As std::int64_t values they need about as much again, which exceeds
    // the 24 MiB (25,165,824 bytes) allowed later.
    for (int id = 1000000; id < 5000000; ++id)
        text += std::to_string(id) + ",";
    text += "0]}}";
    // The text is moved and the array is built before memory is measured, so the big string counts
    // as already used and the limit bears on what the calls allocate.
    const std::string calls[] = {std::move(text), R"({"cmd": "hungry", "args": {}})",
                                 R"({"cmd": "hungry_blocking", "args": {}})"};
    long pages = 0;
    // The first field of statm is the process's total virtual size in pages, the quantity
    // RLIMIT_AS restricts; resident memory would give too low a figure. Multiplying by the page
    // size turns it into bytes.
    std::ifstream("/proc/self/statm") >> pages;
    const auto used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Only the soft limit is lowered, to the present size plus 24 MiB.
    const struct rlimit limit = {used + (rlim_t{24} << 20), RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        std::exit(3);
    int wrong = 0;
    for (const std::string& call : calls) {
        const Answer a = run_text(dispatcher, call);
        if (a.ok || a.payload != kOutOfMemory) {
            // Both strings are cut short, which keeps the 32 MB message out of the output and the
            // copies small while memory is scarce.
            std::fprintf(stderr, "%s answered %d: %s\n", call.substr(0, 30).c_str(), a.ok ? 1 : 0,
                         a.payload.substr(0, 200).c_str());
            ++wrong;
        }
    }
    // The same small call that worked before the limit must work after the three failures, with
    // the limit still in force.
    if (run_text(dispatcher, small).payload != "2,3")
        ++wrong;
    std::fprintf(stderr, "wrong answers: %d\n", wrong);
    std::exit(wrong == 0 ? 0 : 1);
}

TEST(DispatcherMemory, RunningOutOfMemoryAnswersWithTheSentence) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's operator new never throws std::bad_alloc: an allocation "
                    "its allocator cannot make ends the process with its report, under an "
                    "address-space limit and with allocator_may_return_null=1 alike, so no "
                    "call can meet the failure this test answers";
#endif
    // The threadsafe style starts the child by running the test program afresh instead of
    // continuing from a bare fork, which matters because the child starts thread pools.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Passes only if the child exits with code 0 and its standard error contains the closing count
    // of zero.
    EXPECT_EXIT(answer_calls_past_an_address_space_limit(), ::testing::ExitedWithCode(0),
                "wrong answers: 0");
}

TEST(DispatcherRuntime, SlowCallsOverlap) {
    // Eight calls block until all eight have started; a ninth still finishes while they
    // wait. With any queueing below the cap this would hang and time out.
    std::mutex mu;
    // `mu` guards `started` and `release`; the condition variable signals changes to either. The
    // handlers capture these locals by reference, so they are declared ahead of the runtime and
    // destroyed after it.
    std::condition_variable cv;
    int started = 0;
    bool release = false;
    std::vector<CommandEntry> entries;
    entries.push_back({"slow", [&](CommandContext& ctx) -> base::Result<std::string> {
                           // A slow call occupies two threads at once, since its command task
                           // waits in ctx.blocking while the body waits on the blocking pool.
                           return ctx.blocking([&]() -> base::Result<std::string> {
                               std::unique_lock lock(mu);
                               ++started;
                               cv.notify_all();
                               // The wait releases the mutex, which lets the other bodies enter
                               // and count themselves. The 20 seconds bound the wait, and the
                               // returned text tells a release from a timeout.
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
        // dispatch must return without waiting for the handler; otherwise the first slow call
        // would hold up the other seven.
        dispatcher.dispatch(std::move(caller.call));
    }
    {
        std::unique_lock lock(mu);
        // Passes only when all eight bodies are inside at the same time, since none can leave
        // before the release or its own timeout.
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == 8; }));
    }
    auto quick = make_call("quick");
    dispatcher.dispatch(std::move(quick.call));
    ASSERT_EQ(quick.answer.wait_for(10s), std::future_status::ready);
    // `release` is still false here, so the ninth answer arrived while the eight bodies were being
    // held.
    EXPECT_EQ(quick.answer.get().payload, "1");
    {
        // Setting the flag under the mutex means a body can't check it, miss the change and then
        // go to sleep after the notification.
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
        // Copies share one answer: the copy resolves first and gets true, then the original's
        // rejection gets false and never reaches the callback.
        Reply copy = reply;
        EXPECT_TRUE(copy.resolve("1"));
        EXPECT_FALSE(reply.reject("late"));
    }
    {
        // A call dropped without an answer is still answered, once.
        Reply reply([&](bool ok, std::string p) { answers.push_back({ok, std::move(p)}); }, "cmd");
    }
    // One answer comes from each block, so neither the late rejection nor the destruction of an
    // answered reply added another.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].payload, "1");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].payload, "Command cmd ended without an answer");
}

TEST(Runtime, RefusedTasksAreCancelled) {
    auto states = std::make_shared<StateRegistry>();
    // Both executors turn every task away, so the handler never starts and the cancelled text
    // comes from invoke_handler itself.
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
                            // The task runs inside dispatch on the calling thread, so the answer
                            // is ready when dispatch returns. This time the handler does run;
                            // ctx.blocking finds its body refused and returns the cancelled text
                            // as an error, which the task passes on as the rejection.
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
