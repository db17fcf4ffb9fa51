#include "audio/output_callback.hpp"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/output_stats.hpp"

namespace vesk::audio {
namespace {

struct NoSink final : EndedSink {
    void post_ended(const Ended&) noexcept override {}
};

// Holds the mixer lock on another thread, as the engine does during a hand-over.
class HeldElsewhere {
  public:
    explicit HeldElsewhere(SharedMixer& shared) {
        std::promise<void> taken;
        auto done = taken.get_future();
        holder_ = std::thread([&shared, &taken, this] {
            std::lock_guard lock(shared.mutex);
            taken.set_value();
            release_.get_future().wait();
        });
        done.wait();
    }
    ~HeldElsewhere() {
        release_.set_value();
        holder_.join();
    }

  private:
    std::promise<void> release_;
    std::thread holder_;
};

// A block the callback finds locked is put off, unheard, when the device can wait for its
// next request, and played then from where it was; only a device that cannot wait gets
// silence, counted as a gap.
TEST(OutputCallback, ABlockFoundLockedWaitsForTheNextRequestWhenTheDeviceCanWait) {
    auto shared = std::make_shared<SharedMixer>();
    shared->mixer = mixer_new(48000, 1.0f);
    shared->volume_target = 1.0f;
    auto region = std::make_shared<dsp::ProcessedRegion>();
    region->samples.assign(2 * 48000, 0.5f);
    region->frames = region->end_frame = 48000;
    region->sample_rate = 48000;
    Voice v;
    v.audio.region = region;
    v.id = 1;
    v.gain = v.target = 1.0f;
    shared->mixer.voices.push_back(std::move(v));
    shared->sounding = true;
    NoSink sink;
    DataCallback callback = make_output_callback(shared, &sink, {48000, 2, SampleFormat::F32});
    constexpr std::size_t kFrames = 480;
    std::vector<float> buffer(2 * kFrames, 7.0f);

    // A plain sample voice can be stepped back: the device may queue it deeply.
    ASSERT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Replaceable);
    EXPECT_FLOAT_EQ(buffer[2 * kFrames - 1], 0.5f);
    EXPECT_EQ(shared->mixer.frames_rendered, kFrames);

    const auto silent = silent_blocks_while_sounding();
    const auto deferred = deferred_blocks();
    {
        HeldElsewhere held(*shared);
        buffer.assign(buffer.size(), 7.0f);
        EXPECT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Nothing);
        EXPECT_EQ(buffer, std::vector<float>(buffer.size(), 7.0f));  // nothing written
        EXPECT_EQ(deferred_blocks(), deferred + 1);
        EXPECT_EQ(silent_blocks_while_sounding(), silent);

        EXPECT_EQ(callback(buffer.data(), buffer.size(), false), Filled::Kept);
        EXPECT_EQ(buffer, std::vector<float>(buffer.size(), 0.0f));
        EXPECT_EQ(silent_blocks_while_sounding(), silent + 1);
    }
    EXPECT_EQ(shared->mixer.frames_rendered, kFrames);  // the put-off block lost nothing

    ASSERT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Replaceable);
    EXPECT_FLOAT_EQ(buffer[0], 0.5f);
    EXPECT_EQ(shared->mixer.frames_rendered, 2 * kFrames);
}

// A block that would take a voice past what its decode has published waits for the
// decode while the device can wait, rather than falling silent in its middle; a device
// that cannot wait gets the block, told to keep its queue short.
TEST(OutputCallback, ABlockPastTheDecodedAudioWaitsWhileTheDeviceCan) {
    auto shared = std::make_shared<SharedMixer>();
    shared->mixer = mixer_new(48000, 1.0f);
    auto source = std::make_shared<DecodedAudio>();
    source->sample_rate = 48000;
    source->progress = std::make_shared<DecodeProgress>(12);
    source->filled_frames = 48000;
    source->filled.reset(new float[2 * 48000]);
    std::fill_n(source->filled.get(), 2 * 48000, 0.5f);
    source->progress->frames = 4096;  // published so far
    auto region = std::make_shared<dsp::ProcessedRegion>();
    region->frames = region->end_frame = 48000;
    region->sample_rate = 48000;
    Voice v;
    v.audio.region = region;
    v.audio.source = source;
    v.id = 1;
    v.gain = v.target = 1.0f;
    shared->mixer.voices.push_back(std::move(v));
    NoSink sink;
    DataCallback callback = make_output_callback(shared, &sink, {48000, 2, SampleFormat::F32});
    std::vector<float> buffer(2 * 480);

    EXPECT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Replaceable);
    shared->mixer.voices[0].position = 3900;
    EXPECT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Nothing);
    EXPECT_EQ(shared->mixer.voices[0].position, 3900);
    EXPECT_EQ(callback(buffer.data(), buffer.size(), false), Filled::Kept);
    source->progress->frames = 8192;
    EXPECT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Replaceable);

    // Decoded ahead from frame 12288 on (a play from there), and in order up to just
    // past it: a block the voice can play from what is there is played whole, though
    // the in-order part ends inside it.
    for (std::uint64_t chunk = 3; chunk < 6; ++chunk)
        source->progress->chunk_bits[0] |= std::uint64_t{1} << chunk;
    source->progress->frames = 12300;
    shared->mixer.voices[0].position = 12290;
    buffer.assign(2 * 4096, 0.0f);
    EXPECT_EQ(callback(buffer.data(), buffer.size(), true), Filled::Replaceable);
    EXPECT_EQ(shared->mixer.voices[0].position, 12290 + 4096);
    EXPECT_GT(buffer.back(), 0.3f);  // sounding to the end (the master volume still settles)
}

}  // namespace
}  // namespace vesk::audio
