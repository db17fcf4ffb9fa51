// Large buffers the engine is done with are freed off its thread: removed voices hand
// their large regions to the renderer, which frees them on "vesk-midi-audio".

#include "audio/clip_renderer.hpp"

#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "audio/shared_mixer.hpp"
#include "base/spawn.hpp"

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
    big.region = region_of(kReleasedRegionSamples);
    small.region = region_of(1024);
    ringed.region = region_of(2 * kReleasedRegionSamples);
    const std::weak_ptr<const dsp::ProcessedRegion> small_seen = small.region;
    free_voice(shared, big);
    free_voice(shared, small);
    ASSERT_TRUE(shared.handover.retired_voices.try_push(std::move(ringed)));
    free_retired(shared);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0]->samples.size(), kReleasedRegionSamples);
    EXPECT_EQ(handed[1]->samples.size(), 2 * kReleasedRegionSamples);
    EXPECT_TRUE(small_seen.expired());
    EXPECT_FALSE(big.region);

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

}  // namespace
}  // namespace vesk::audio
