/*
 * Feeds hand-built byte sequences to read_smf and checks both what it refuses and what it
 * salvages. Refusal takes a bad file header or the lack of any track chunk. Damage inside a track
 * only ends that track, so those tests look at the events and the end tick that survive.
 */
#include <gtest/gtest.h>

#include "midi/smf.hpp"
#include "midi/smf_test_bytes.hpp"

namespace vesk::midi {
namespace {

using namespace test;

// d2 defaults to 0 because the scanner reports 0 as the second data byte of C0 to DF messages,
// which carry only one.
SmfChannelMessage msg(std::uint8_t s, std::uint8_t d1, std::uint8_t d2 = 0) {
    return {s, d1, d2};
}

const SmfChannelMessage& channel_of(const SmfEvent& e) {
    return std::get<SmfChannelMessage>(e.body);
}

TEST(ReadSmfTest, RefusesWhatIsNoMidiFileOrHasNoTracks) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // One byte short of the 14 that the fixed header fields need, though the magic and the length
    // are right.
    const Bytes thirteen = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 1};
    const Bytes riff = cat({{'R', 'I', 'F', 'F'}, header(0, 480)});
    // The helper still writes all six bytes of fields, so the file is 14 bytes long and only the
    // length check can refuse it.
    const Bytes short_header = header(0, 480, 5);
    const Bytes bare = header(0, 480);
    // Seven of a chunk header's eight bytes. The scan goes on while offset <= size - 8, here 14 <=
    // 13, so this chunk is never looked at.
    const Bytes track_header_cut = cat({header(0, 480), {'M', 'T', 'r', 'k', 0, 0, 0}});
    const Bytes other_chunk = cat({header(0, 480), chunk("XFIH", {1, 2, 3})});
    const Case cases[] = {
        {"13 bytes", thirteen, "Not a MIDI file"},
        {"other magic", riff, "Not a MIDI file"},
        {"header length 5", short_header, "Not a MIDI file"},
        {"no chunk", bare, "This MIDI file has no tracks"},
        {"MTrk header cut", track_header_cut, "This MIDI file has no tracks"},
        {"only other chunks", other_chunk, "This MIDI file has no tracks"},
    };
    for (const Case& c : cases) {
        const auto smf = read_smf(c.bytes);
        ASSERT_FALSE(smf) << c.what;
        EXPECT_EQ(smf.error().message, c.error) << c.what;
    }
}

TEST(ReadSmfTest, WalksChunksFromTheHeaderLengthSkippingOthers) {
    // Header length 10: the first chunk starts at 18; an unknown chunk is skipped.
    const Bytes bytes = cat({header(2, 0x1E0, 10), chunk("XFIH", {0x90, 1, 2}),
                             track({0x00, 0xC3, 0x05}), track({0x00, 0xC4, 0x06})});
    const auto smf = read_smf(bytes);
    ASSERT_TRUE(smf);
    EXPECT_EQ(smf->format, 2);
    EXPECT_EQ(smf->division, 0x1E0);
    ASSERT_EQ(smf->tracks.size(), 2u);
    EXPECT_EQ(channel_of(smf->tracks[0].events.at(0)), msg(0xC3, 5));
    EXPECT_EQ(channel_of(smf->tracks[1].events.at(0)), msg(0xC4, 6));
}

TEST(ReadSmfTest, ReadsEveryEventKindWithRunningStatus) {
    const Bytes events = cat({
        {0x00, 0x91, 60, 100},               // note-on, sets running status
        {0x10, 0xFF, 0x01, 0x02, 'h', 'i'},  // meta text keeps the running status
        {0x10, 62, 90},                      // running note-on across the meta event
        vlq(200),
        {0xF0, 0x03, 0x7E, 0x01, 0xF7},  // sysex keeps it too
        {0x00, 64, 0},                   // running note-on, velocity 0
        {0x00, 0xC2, 7},                 // program change: one data byte
        {0x05, 8},                       // running program change
        {0x00, 0xF7, 0x01, 0x42},        // escape sysex
        {0x00, 0xE1, 0x00, 0x40},        // pitch bend
        {0x7F, 0xFF, 0x2F, 0x00},        // end of track, delta counted
        {0x00, 0x90, 1, 1},              // after the end: never read
    });
    const auto smf = read_smf(cat({header(0, 96), track(events)}));
    ASSERT_TRUE(smf);
    const SmfTrack& t = smf->tracks.at(0);
    // Twelve rows give nine events: vlq(200) is only the delta of the sysex after it, the
    // end-of-track meta is not passed to the sink, and the last row lies beyond that end.
    ASSERT_EQ(t.events.size(), 9u);
    EXPECT_EQ(channel_of(t.events[0]), msg(0x91, 60, 100));
    EXPECT_EQ(t.events[1].tick, 0x10u);
    EXPECT_EQ(std::get<SmfMeta>(t.events[1].body), (SmfMeta{0x01, {'h', 'i'}}));
    EXPECT_EQ(channel_of(t.events[2]), msg(0x91, 62, 90));
    EXPECT_EQ(t.events[2].tick, 0x20u);
    EXPECT_EQ(t.events[3].tick, 0x20u + 200);
    EXPECT_EQ(std::get<SmfSysex>(t.events[3].body), (SmfSysex{0xF0, {0x7E, 0x01, 0xF7}}));
    EXPECT_EQ(channel_of(t.events[4]), msg(0x91, 64, 0));
    EXPECT_EQ(channel_of(t.events[5]), msg(0xC2, 7));
    EXPECT_EQ(channel_of(t.events[6]), msg(0xC2, 8));
    EXPECT_EQ(t.events[6].tick, 0x20u + 200 + 5);
    EXPECT_EQ(std::get<SmfSysex>(t.events[7].body), (SmfSysex{0xF7, {0x42}}));
    EXPECT_EQ(channel_of(t.events[8]), msg(0xE1, 0x00, 0x40));
    // The last delta is added before the end-of-track meta is recognised: 32 + 200 + 5 + 127 =
    // 364.
    EXPECT_EQ(t.end_tick, 0x20u + 200 + 5 + 0x7F);
}

TEST(ReadSmfTest, DamageEndsOnlyThatTrackAndKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        Bytes tail;
        std::uint64_t end_tick;  // 10 from the good note, plus the damaged event's delta
    };
    // An unreadable delta leaves the tick at 10; in the other rows the delta of 5 is added before
    // the event fails, giving 15. The F9 and FD rows go on with 00 90 1 1, a complete note that
    // would show up as a second event if the scan carried on.
    const Case cases[] = {
        {"delta cut inside", {0x81}, 10},
        {"delta of five bytes", {0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 1, 1}, 10},
        {"nothing after the delta", {0x05}, 15},
        {"missing data byte", {0x05, 0x90, 60}, 15},
        {"data byte with the top bit", {0x05, 0x90, 60, 0x80}, 15},
        {"meta without a length byte", {0x05, 0xFF, 0x01}, 15},
        {"meta length past the chunk", {0x05, 0xFF, 0x01, 0x05, 'a'}, 15},
        {"sysex length past the chunk", {0x05, 0xF0, 0x7F, 0x01}, 15},
        {"undefined status F4", {0x05, 0xF4, 0x00, 0x00, 0x90, 1, 1}, 15},
        {"undefined status F5", {0x05, 0xF5, 0x00, 0x00, 0x90, 1, 1}, 15},
        {"undefined status F9", {0x05, 0xF9, 0x00, 0x90, 1, 1}, 15},
        {"undefined status FD", {0x05, 0xFD, 0x00, 0x90, 1, 1}, 15},
        {"song position cut short", {0x05, 0xF2, 0x00}, 15},
        {"song position data with the top bit", {0x05, 0xF2, 0x00, 0x90, 1, 1}, 15},
    };
    for (const Case& c : cases) {
        const Bytes first = cat({{0x0A, 0x90, 60, 100}, c.tail});
        // The second track is found through the first chunk's length, not through where its
        // parsing stopped.
        const auto smf = read_smf(smf_bytes({first, {0x00, 0xC0, 1}}));
        ASSERT_TRUE(smf) << c.what;
        ASSERT_EQ(smf->tracks.size(), 2u) << c.what;
        ASSERT_EQ(smf->tracks[0].events.size(), 1u) << c.what;
        EXPECT_EQ(channel_of(smf->tracks[0].events[0]), msg(0x90, 60, 100)) << c.what;
        EXPECT_EQ(smf->tracks[0].end_tick, c.end_tick) << c.what;
        EXPECT_EQ(smf->tracks[1].events.size(), 1u) << c.what << ": later chunks still read";
    }
}

TEST(ReadSmfTest, PassesOverStraySystemMessagesKeepingRunningStatusOnlyForRealTime) {
    struct Case {
        Bytes stray;
        bool keeps_running_status;
    };
    const Case cases[] = {
        {{0xF1, 0x21}, false}, {{0xF2, 0x10, 0x02}, false},
        {{0xF3, 0x05}, false}, {{0xF6}, false},
        {{0xF8}, true},        {{0xFA}, true},
        {{0xFB}, true},        {{0xFC}, true},
        {{0xFE}, true},
    };
    for (const Case& c : cases) {
        // The stray message has delta 7 and the bare data 62 90 has delta 3, so both outcomes fall
        // on tick 10: a second note if status 90 still runs, or the end of the track if it was
        // cancelled.
        const Bytes events = cat({{0x00, 0x90, 60, 100}, {0x07}, c.stray, {0x03, 62, 90}});
        const auto smf = read_smf(smf_bytes({events}));
        ASSERT_TRUE(smf);
        const SmfTrack& t = smf->tracks.at(0);
        const auto what = ::testing::Message() << "stray " << std::hex << int(c.stray[0]);
        ASSERT_EQ(t.events.size(), c.keeps_running_status ? 2u : 1u) << what;
        EXPECT_EQ(channel_of(t.events[0]), msg(0x90, 60, 100)) << what;
        if (c.keeps_running_status) {
            EXPECT_EQ(channel_of(t.events[1]), msg(0x90, 62, 90)) << what;
            EXPECT_EQ(t.events[1].tick, 10u) << what << ": the stray byte's delta counts";
        } else {
            EXPECT_EQ(t.end_tick, 10u) << what << ": bare data after it has no status";
        }
    }
}

TEST(ReadSmfTest, DataWithoutRunningStatusEndsTheTrack) {
    // The empty meta event sets no running status, so the bare 60 has nothing to attach to.
    const auto smf = read_smf(smf_bytes({{0x00, 0xFF, 0x03, 0x00, 0x00, 60, 100}}));
    ASSERT_TRUE(smf);
    EXPECT_EQ(smf->tracks[0].events.size(), 1u);  // only the meta event
}

TEST(ReadSmfTest, CutsAChunkAtTheEndOfTheFile) {
    // The chunk claims 1000 bytes but only 8 follow. The scan cuts its end to the file size, so
    // both events come through, and with no end-of-track meta the end tick is that of the last
    // event.
    Bytes bytes = cat({header(0, 480),
                       {'M', 'T', 'r', 'k'},
                       be32(1000),
                       {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}});
    const auto smf = read_smf(bytes);
    ASSERT_TRUE(smf);
    ASSERT_EQ(smf->tracks[0].events.size(), 2u);
    EXPECT_EQ(smf->tracks[0].end_tick, 0x60u);
}

TEST(ReadSmfTest, ReadsAtMost1024Tracks) {
    // The helper writes a track count of 1, which the scan does not read: it counts the MTrk
    // chunks themselves and stops at kMaxSmfTracks, leaving the surplus unread without an error.
    Bytes bytes = header(1, 480);
    for (int i = 0; i < 1500; ++i)
        bytes = cat({bytes, track(kEndOfTrack)});
    const auto smf = read_smf(bytes);
    ASSERT_TRUE(smf);
    EXPECT_EQ(smf->tracks.size(), kMaxSmfTracks);
}

}  // namespace
}  // namespace vesk::midi
