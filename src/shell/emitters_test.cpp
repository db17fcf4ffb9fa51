#include "shell/emitters.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "shell/desktop.hpp"

namespace vesk::shell {
namespace {

class RecordingHost : public Host {
public:
    std::vector<std::pair<std::string, std::string>> sent;
    void emit(std::string_view name, std::string payload) override { sent.emplace_back(name, payload); }
    void request_exit(int) override {}
    void run_on_main(std::function<void()> f) override { f(); }
    Desktop& desktop() override { std::abort(); }
};

struct Tempo {
    double bpm = 0;
};
void write_json(json::Writer& w, const Tempo& t) {
    w.begin_object();
    w.field_f64("bpm", t.bpm);
    w.end_object();
}

TEST(Emitters, EventNames) {
    for (const char* ok : {"", "index-progress", "channel:12", "a/b_c", "\xC3\xA9v\xC3\xA8nement", "x\xD9\xA3"}) {
        EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    }
    for (const char* bad : {"take status", "a.b", "a\nb", "\xFF", "\"", "a,b"}) {
        EXPECT_FALSE(is_valid_event_name(bad)) << bad;
    }
}

TEST(Emitters, NamedAndFixed) {
    RecordingHost host;
    auto named = make_named_emitter(host);
    (*named)("library-changed", "");
    (*named)("take status", "1");  // dropped, no failure
    (*named)("take-notice", R"({"message":"x"})");
    auto tempo = make_fixed_emitter<Tempo>(host, "daw-tempo");
    (*tempo)(Tempo{120});
    auto bad = make_fixed_emitter<Tempo>(host, "daw tempo");
    (*bad)(Tempo{1});
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[0], (std::pair<std::string, std::string>{"library-changed", "null"}));
    EXPECT_EQ(host.sent[1].first, "take-notice");
    EXPECT_EQ(host.sent[2], (std::pair<std::string, std::string>{"daw-tempo", R"({"bpm":120.0})"}));
}

}  // namespace
}  // namespace vesk::shell
