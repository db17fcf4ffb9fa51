/*
 * Takes a PulseAudio stream from creation, through the wait after the caller connects it, to its
 * release, returning failures as results.
 */
#include "platform/pulse/pulse_stream.hpp"

namespace vesk::platform::pulse {

base::Result<pa_stream*> new_float_stream(PulseLoop& pulse, const char* name,
                                          const audio::StreamConfig& config) {
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec))
        return base::fail("invalid sample format");
    pa_channel_map map;
    // Channels beyond the default layout get auxiliary positions, so an unusual but valid count
    // still has a map.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* stream = pa_stream_new(pulse.context, name, &spec, &map);
    if (!stream)
        return base::fail(pulse.error_text());
    return stream;
}

base::Result<> wait_until_ready(PulseLoop& pulse, pa_stream* stream) {
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY)
            return {};
        // An unconnected stream isn't good either, so connecting must come first.
        if (!PA_STREAM_IS_GOOD(state))
            return base::fail(pulse.error_text());
        // Gives up the loop's lock while asleep; any signal wakes it, so the state is read again.
        pa_threaded_mainloop_wait(pulse.loop);
    }
}

void release_stream(pa_stream* stream, bool connected) {
    // Cleared before disconnecting, which changes the state and could otherwise call back.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    if (connected)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

}  // namespace vesk::platform::pulse
