// Large buffers the engine is done with are freed off its thread: removed voices hand
// their large regions to the renderer, which frees them on "vesk-midi-audio". A clip
// renders on from what the render holds, whatever the engine drops meanwhile.

#include "audio/clip_renderer.hpp"

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/shared_mixer.hpp"
#include "base/spawn.hpp"
#include "midi_audio/midi_clip_audio.hpp"

namespace vesk::audio {
namespace {

std::shared_ptr<const dsp::ProcessedRegion> region_of(std::size_t samples) {
    auto r = std::make_shared<dsp::ProcessedRegion>();
    r->samples.assign(samples, 0.0f);
    r->frames = samples / 2;
    return r;
}

TEST(ReleasedBuffers, RemovedVoicesHandOverLargeRegionsAndTheRendererFreesThem) {
    SharedMixer shared;
    std::vector<std::shared_ptr<const dsp::ProcessedRegion>> handed;
    shared.release_region = [&](auto r) {
        handed.push_back(std::move(r));
    };

    // Freed directly or through the retired ring, the same rule: only large regions go.
    Voice big, small, ringed;
    big.audio.region = region_of(kReleasedRegionSamples);
    small.audio.region = region_of(1024);
    ringed.audio.region = region_of(2 * kReleasedRegionSamples);
    const std::weak_ptr<const dsp::ProcessedRegion> small_seen = small.audio.region;
    free_voice(shared, big);
    free_voice(shared, small);
    ASSERT_TRUE(shared.handover.retired_voices.try_push(std::move(ringed)));
    free_retired(shared);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0]->samples.size(), kReleasedRegionSamples);
    EXPECT_EQ(handed[1]->samples.size(), 2 * kReleasedRegionSamples);
    EXPECT_TRUE(small_seen.expired());
    EXPECT_FALSE(big.audio.region);

    auto [tx, rx] = base::make_channel<ClipRendered>();
    auto renderer = ClipRenderer::start(std::move(tx), nullptr);
    ASSERT_TRUE(renderer);
    std::promise<std::string> freed_on;
    auto freed = freed_on.get_future();
    (*renderer)->release(std::shared_ptr<const void>(new int(1), [&freed_on](const int* p) {
        delete p;
        freed_on.set_value(base::current_thread_name());
    }));
    EXPECT_EQ(freed.get(), "vesk-midi-audio");
}

// A clip of 16 beats of drums at 0.5 s, over a kit of sounds that are not constant (a
// misplaced or stale frame shows), large enough that freeing one gives its pages back.
midi_audio::MidiAudioSource drum_clip() {
    auto file = std::make_shared<midi::MidiFile>();
    for (int i = 0; i < 32; ++i)
        file->notes.push_back({i * 0.5, 0.25, static_cast<std::uint8_t>(i % 2 ? 38 : 36), 100, 9});
    file->length_beats = 16;
    const auto sound = [](std::size_t frames, float step) {
        auto v = std::make_shared<std::vector<float>>();
        for (std::size_t i = 0; i < 2 * frames; ++i)
            v->push_back(0.5f * std::sin(static_cast<float>(i) * step));
        return std::shared_ptr<const std::vector<float>>(std::move(v));
    };
    midi_audio::MidiAudioSource s;
    s.file = std::move(file);
    s.kit = {{records::DrumRole::kKick, sound(48000, 0.003f)},
             {records::DrumRole::kSnare, sound(36000, 0.07f)}};
    s.drum_notes = 1;
    return s;
}

TEST(ClipRenderer, RendersOnFromTheKitItHoldsWhenTheEngineDropsItsOwn) {
    // The engine's cache holds the kit sounds, and may drop them (a device change, the
    // engine's end) while the clip's later pieces are still to render: the test's
    // reference stands for the cache's and goes once the first piece is out.
    const std::vector<float> want = midi_audio::render_midi_clip_audio(drum_clip(), 48000).samples;
    auto [tx, rx] = base::make_channel<ClipRendered>();
    auto dropped = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = dropped->get_future().share();
    auto renderer = ClipRenderer::start(std::move(tx), nullptr, [go] { go.wait(); });
    ASSERT_TRUE(renderer);
    midi_audio::MidiAudioSource source = drum_clip();
    (*renderer)->submit({1, source, 48000, 0});
    auto first = rx.recv();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->audio);
    source = {};
    dropped->set_value();
    const std::span<const float> got = whole_samples(*first->audio);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace vesk::audio
