/*
 * Runs the emitters against small fake hosts that record or count what arrives. The tests cover
 * which names pass, what text reaches the host, and that nothing does after the link is detached,
 * even while several threads keep emitting.
 */
#include "shell/emitters.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/desktop.hpp"

namespace vesk::shell {
namespace {

// Keeps what it is sent in a plain vector without a lock, so it suits only tests that emit from
// one thread.
class RecordingHost : public Host {
  public:
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(std::string_view name, std::string payload) override {
        sent.emplace_back(name, payload);
    }
    void request_exit(int) override {}
    void run_on_main(std::function<void()> f) override { f(); }
    Desktop& desktop() override { std::abort(); }
};

struct Tempo {
    double bpm = 0;
};
// make_fixed_emitter finds this through the namespace of its argument type, so it has to stay in
// the same namespace as Tempo.
void write_json(json::Writer& w, const Tempo& t) {
    w.begin_object();
    w.field_f64("bpm", t.bpm);
    w.end_object();
}

TEST(Emitters, EventNames) {
    // The escaped bytes are UTF-8 for accented letters and a non-Latin digit, which count as
    // alphanumeric like the ASCII ones.
    for (const char* ok :
         {"", "index-progress", "channel:12", "a/b_c", "\xC3\xA9v\xC3\xA8nement", "x\xD9\xA3"}) {
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    }
    // The byte FF can't occur in UTF-8; the others hold a character outside the allowed set, such
    // as a space or a dot.
    for (const char* bad : {"take status", "a.b", "a\nb", "\xFF", "\"", "a,b"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
}

TEST(Emitters, NamedAndFixed) {
    RecordingHost host;
    auto link = std::make_shared<HostLink>(host);
    auto named = make_named_emitter(link);
    (*named)("library-changed", "");
    (*named)("take status", "1");  // dropped, no failure
    (*named)("take-notice", R"({"message":"x"})");
    auto tempo = make_fixed_emitter<Tempo>(link, "daw-tempo");
    (*tempo)(Tempo{120});
    auto bad = make_fixed_emitter<Tempo>(link, "daw tempo");
    (*bad)(Tempo{1});
    // Five emits were made, and the two whose names contain a space were dropped.
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[0], (std::pair<std::string, std::string>{"library-changed", "null"}));
    EXPECT_EQ(host.sent[1].first, "take-notice");
    EXPECT_EQ(host.sent[2], (std::pair<std::string, std::string>{"daw-tempo", R"({"bpm":120.0})"}));

    // Once the program has let the host go, engine threads that still emit reach nothing.
    link->detach();
    (*named)("library-changed", "");
    (*tempo)(Tempo{90});
    // Made after the detach: it shares the same link, so it is just as silent as the older
    // emitters.
    make_text_emitter(link, "playback")("{}");
    EXPECT_EQ(host.sent.size(), 3u);
}

// Engine threads keep emitting while the program ends: once the link is detached the
// host may go, and their emits reach nothing (a use after free shows under ASan).
TEST(Emitters, HostMayGoWhileThreadsStillEmit) {
    class CountingHost : public Host {
      public:
        // Atomic, because four threads call emit at the same time.
        std::atomic<std::size_t> sent{0};
        void emit(std::string_view, std::string payload) override {
            ++sent;
            (void)payload;
        }
        void request_exit(int) override {}
        void run_on_main(std::function<void()> f) override { f(); }
        Desktop& desktop() override { std::abort(); }
    };
    auto host = std::make_unique<CountingHost>();
    auto link = std::make_shared<HostLink>(*host);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([emit = make_named_emitter(link), &stop] {
            while (!stop)
                (*emit)("playback", "{}");
            // The loop above ends only once stop is set, which happens after the host is
            // destroyed, so these emits are certain to run without a host.
            for (int n = 0; n < 1000; ++n)
                (*emit)("playback", "{}");
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    link->detach();
    // Read now, as the counter goes away with the host.
    const std::size_t sent = host->sent.load();
    host.reset();
    stop = true;
    for (auto& t : threads)
        t.join();
    // Shows that emits did arrive before the detach; otherwise the test would pass without having
    // tried the race.
    EXPECT_GT(sent, 0u);
    EXPECT_FALSE(link->attached());
}

}  // namespace
}  // namespace vesk::shell
