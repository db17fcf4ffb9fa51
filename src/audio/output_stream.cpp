// The output stream: opening it on the chosen device at the device's own rate, with the
// real-time callback that renders the mixer into the device's buffer.

#include <utility>

#include "audio/engine_state.hpp"
#include "audio/output_callback.hpp"
#include "audio/output_format.hpp"

namespace vesk::audio {

void close_output_stream(EngineState& state) {
    state.stream.reset();
    // The last block's view no longer stands for anything.
    MixerLock lock(*state.mixer);
}

void hear_changes_now(EngineState& state) {
    state.queue_stale = true;
}

void replace_stale_queue(EngineState& state) {
    if (std::exchange(state.queue_stale, false) && state.stream)
        state.stream->replace_queued();
}

QueueAhead queue_ahead(const EngineState& state) {
    if (!state.stream)
        return {};
    return {state.stream->queued_frames(), state.stream->replace_lead_frames()};
}

std::uint64_t change_frame(const Mixer& m, const QueueAhead& ahead, std::size_t margin) noexcept {
    const std::uint64_t now = m.frames_rendered;
    if (ahead.queued == 0)
        return now;
    const std::uint64_t heard = now > ahead.queued ? now - ahead.queued : 0;
    return heard + ahead.lead + margin;
}

void open_output_stream(EngineState& state) {
    close_output_stream(state);
    OutputDevice& layer = *state.environment.device_layer;

    // An exact, case-sensitive name match, else the system default.
    std::optional<std::string> device;
    if (state.device_name) {
        if (auto list = layer.output_devices()) {
            for (const auto& d : *list) {
                if (d.name == *state.device_name) {
                    device = d.name;
                    break;
                }
            }
        }
    }
    if (!device)
        device = layer.default_output_device();
    if (!device) {
        emit(state, error_status(std::nullopt, "No audio output device found"));
        return;
    }
    auto config = layer.default_output_config(*device);
    if (!config) {
        emit(state,
             error_status(std::nullopt, "Audio output unavailable: " + config.error().message));
        return;
    }
    const std::uint32_t rate = config->sample_rate;
    if (!state.sample_cache->empty() && state.sample_cache->front_rate() != rate)
        state.sample_cache->clear();

    // A fresh mixer at the device rate, swapped in under the lock so that every holder of
    // the shared reference sees it.
    Mixer fresh = mixer_new(rate, state.volume);
    fresh.click_enabled = state.click;
    {
        MixerLock lock(*state.mixer);
        std::swap(state.mixer->mixer, fresh);
    }
    // `fresh` now holds the old contents and is freed here, outside the lock.
    for (Voice& v : fresh.voices)
        free_voice(*state.mixer, v);

    if (!is_writable_format(config->format)) {
        emit(state,
             error_status(std::nullopt, "Could not open audio output: unsupported sample format "
                                            + std::string(sample_format_name(config->format))));
        return;
    }
    auto events = state.events_tx;
    auto stream = layer.build_output_stream(
        *device, *config, make_output_callback(state.mixer, state.relay.get(), *config),
        make_rewind_callback(state.mixer), [events](std::string text) mutable {
            (void)events.try_send(StreamError{std::move(text)});
        });
    if (!stream) {
        emit(state,
             error_status(std::nullopt, "Could not open audio output: " + stream.error().message));
        return;
    }
    if (auto started = (*stream)->start(); !started) {
        stream->reset();
        emit(state,
             error_status(std::nullopt, "Could not open audio output: " + started.error().message));
        return;
    }
    state.stream = std::move(*stream);
    state.device_rate = rate;
}

}  // namespace vesk::audio
