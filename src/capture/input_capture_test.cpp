/*
 * Checks the path from an armed source to samples in the pipes, plus the list of sources offered
 * for recording. The pure functions for channels and labels are tested by table, the input
 * callback by feeding it raw samples and reading the full channel, and the opening code through a
 * scripted device. No real audio device is needed.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "capture/capture_sources.hpp"
#include "capture/input_selection.hpp"
#include "capture/open_capture_source.hpp"
#include "capture/take_input_callback.hpp"
#include "test_support/capture_fixture.hpp"

namespace vesk::capture {
namespace {

using Channels = std::vector<std::uint16_t>;

TEST(InputSelection, LabelsAndChannels) {
    struct Case {
        std::string name;
        Channels asked;
        std::uint16_t device_channels;
        Channels selection;
        std::string label;
    };
    // The label takes the text between the first "(" and the last ")", which keeps the inner
    // "(R)". The whole name is used when the brackets are empty, when a blank follows the last
    // one, or when there is no "(". Channels are checked against the device: of {5, 7, 1} on four
    // channels only 1 is left, shown as "In 2". The number is added from three channels up, so
    // "Stereo" has none.
    const std::vector<Case> cases = {
        {"Microphone (USB Audio Device)", {}, 2, {0, 1}, "USB Audio Device"},
        {"Speakers (Onboard(R) Audio)", {}, 2, {0, 1}, "Onboard(R) Audio"},
        {"Mic ()", {}, 1, {0}, "Mic ()"},
        {"Mic (USB) ", {}, 1, {0}, "Mic (USB)"},
        {"Studio)", {1}, 1, {0}, "Studio)"},
        {"Line (Interface 18i20)", {2, 3}, 18, {2, 3}, "Interface 18i20 In 3+4"},
        {"Quad", {5, 7, 1}, 4, {1}, "Quad In 2"},
        {"Quad", {3, 1}, 4, {3, 1}, "Quad In 4+2"},
        {"Stereo", {0, 1, 2}, 2, {0, 1}, "Stereo"},
        {"Eight", {}, 8, {0, 1}, "Eight In 1+2"},
    };
    for (const Case& c : cases) {
        const Channels selection = select_channels(c.asked, c.device_channels);
        EXPECT_EQ(selection, c.selection) << c.name;
        EXPECT_EQ(input_label(c.name, selection, c.device_channels), c.label) << c.name;
    }
}

TEST(TakeInputCallback, ConvertsSelectsAndNeverWaits) {
    CapturePipes pipes = make_capture_pipes();
    // The feed gets its own copy of the capture side, but the channels and the drop counter behind
    // it are shared, so the results show up in `pipes`.
    TakeInputFeed feed{pipes.capture, {1}, 2, audio::SampleFormat::I16};
    // Five samples on two channels make two whole frames. Selecting channel 1 picks -32768 and
    // 16384, which divided by 32768 give -1.0 and 0.5.
    const std::int16_t i16[] = {0, -32768, 0, 16384, 7};  // odd sample ignored
    feed(i16, 5);
    auto got = pipes.full_rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<float>{-1.0f, 0.5f}));

    feed.format = audio::SampleFormat::U16;
    feed.selection = {0, 1};
    // Unsigned samples are centred on 32768, so 0 becomes -1.0 and 32768 becomes silence.
    const std::uint16_t u16[] = {0, 32768};
    feed(u16, 2);
    EXPECT_EQ(*pipes.full_rx.try_recv(), (std::vector<float>{-1.0f, 0.0f}));

    feed.format = audio::SampleFormat::I32;
    // Full scale is 2^31 here, so 2^30 gives 0.5.
    const std::int32_t i32[] = {1 << 30, INT32_MIN};
    feed(i32, 2);
    EXPECT_EQ(*pipes.full_rx.try_recv(), (std::vector<float>{0.5f, -1.0f}));

    // With no buffer coming back, the 65th callback only counts a drop.
    feed.format = audio::SampleFormat::F32;
    const float f[] = {0.25f, 0.5f};
    // Of the 64 buffers, the three read above were never sent back, so 61 are free. Calls 1 to 61
    // use them up and calls 62 to 64 each count a drop.
    for (int i = 0; i < 64; ++i)
        feed(f, 2);
    EXPECT_EQ(pipes.dropped->load(), 3u);  // three buffers were taken out above
    EXPECT_EQ(*pipes.full_rx.try_recv(), (std::vector<float>{0.25f, 0.5f}));
}

TEST(OpenCaptureSource, RefusesWhatItCantRecord) {
    testing::ScriptedDevice device;
    auto open = [&](records::SourceSpec spec) {
        CapturePipes pipes = make_capture_pipes();
        return open_capture_source(device, spec, pipes.capture);
    };
    records::SourceSpec missing;
    missing.kind = records::SourceSpec::Kind::kInput;
    missing.device = "Gone (USB)";
    auto result = open(missing);
    ASSERT_TRUE(std::holds_alternative<ArmNotice>(result));
    EXPECT_EQ(std::get<ArmNotice>(result).message, "Gone (USB) isn't connected.");

    CapturePipes pipes = make_capture_pipes();
    // The format is refused before a stream is built, and the reason comes out inside the ordinary
    // "Couldn't open" sentence.
    auto f64 = open_capture_stream(device, "Mic", false, "Mic",
                                   audio::StreamConfig{48000, 2, audio::SampleFormat::F64}, {0, 1},
                                   "Mic", pipes.capture);
    ASSERT_TRUE(std::holds_alternative<ArmNotice>(f64));
    EXPECT_EQ(std::get<ArmNotice>(f64).message,
              "Couldn't open Mic: it sends audio as F64, which Brimloft Rururazer can't record");

    // A spec left at its defaults opens the system source, as the label below shows.
    records::SourceSpec system;
    auto desktop = open(system);
    ASSERT_TRUE(std::holds_alternative<CaptureStream>(desktop));
    EXPECT_EQ(std::get<CaptureStream>(desktop).label, "Desktop audio");
}

TEST(CaptureSources, DefaultInputFirstAndAppsPlayingFirstByName) {
    testing::ScriptedDevice device;
    device.inputs = {"A", "Mic (USB Audio)"};
    CaptureSources sources = capture_sources(device);
    ASSERT_EQ(sources.inputs.size(), 2u);
    EXPECT_EQ(sources.inputs[0].name, "A");  // the scripted default is the first name
    EXPECT_TRUE(sources.inputs[0].is_default);

    std::vector<AudioApp> apps = {{1, "zed", {}, false},
                                  {2, "Émile", {}, true},
                                  {3, "alpha", {}, false},
                                  {4, "Beta", {}, true}};
    sort_audio_apps(apps);
    std::vector<std::uint32_t> order;
    for (const AudioApp& a : apps)
        order.push_back(a.pid);
    // Beta (4) and Émile (2) are playing, so they lead, in the order of their lower-cased names;
    // alpha (3) and zed (1) follow. A case-sensitive sort would give the same result here.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 2, 3, 1}));
    json::Writer w;
    write_json(w, sources);
    // Pins the key names and their order as well as the values, including null for an absent
    // `unsupported`.
    EXPECT_EQ(w.take(),
              "{\"inputs\":[{\"name\":\"A\",\"channels\":1,\"sampleRate\":1000,\"isDefault\":true},"
              "{\"name\":\"Mic (USB Audio)\",\"channels\":1,\"sampleRate\":1000,\"isDefault\":"
              "false}],\"apps\":[],\"appsSupported\":true,\"systemSupported\":true,"
              "\"systemIncludesVesk\":true,\"unsupported\":null}");
}

}  // namespace
}  // namespace vesk::capture
