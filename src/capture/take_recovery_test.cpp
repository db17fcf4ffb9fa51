/*
 * Checks header repair on WAV files built byte by byte, then both start-up passes on a real folder
 * and database. The helpers assemble a file whose size fields are wrong or zero, as an interrupted
 * recording leaves them, and repair() runs the code under test on it and reads the bytes back. The
 * tests of the passes use a fixture that supplies the context, the takes folder and the events
 * sent. Expected numbers follow from the layout: a 12-byte RIFF header, the chunks before the
 * audio, then an 8-byte data header.
 */
#include "capture/take_recovery.hpp"

#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "capture/take_wav.hpp"
#include "db/sample_edits.hpp"
#include "db/scanned_files.hpp"
#include "db/settings.hpp"
#include "test_support/audio_files.hpp"
#include "test_support/capture_fixture.hpp"
#include "test_support/sndfile_read.hpp"
#include "test_support/tools.hpp"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;

void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

std::string fmt_chunk(std::uint16_t channels, std::uint32_t rate) {
    std::string s = "fmt ";
    put_u32(s, 16);
    // Four bytes per float sample, so stereo gives frames of 8 bytes. It lands at offset 12 of the
    // chunk's body, where repair_take_header looks for it.
    const std::uint16_t align = static_cast<std::uint16_t>(channels * 4);
    const unsigned char body[16] = {3,
                                    0,
                                    static_cast<unsigned char>(channels),
                                    0,
                                    static_cast<unsigned char>(rate),
                                    static_cast<unsigned char>(rate >> 8),
                                    static_cast<unsigned char>(rate >> 16),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(align),
                                    0,
                                    32,
                                    0};
    s.append(reinterpret_cast<const char*>(body), 16);
    return s;
}

// RIFF/WAVE, the chunks before data, a data chunk whose size field says `data_size`,
// then `audio_bytes` bytes of audio (a float 0.5 repeated, cut where it ends).
std::string holding_bytes(const std::string& before, std::uint32_t data_size,
                          std::size_t audio_bytes) {
    std::string s = "RIFF";
    // The RIFF size is left at 0, so a correct value in the result can only come from the repair.
    put_u32(s, 0);
    s += "WAVE" + before + "data";
    put_u32(s, data_size);
    const float half = 0.5f;
    for (std::size_t i = 0; i < audio_bytes; ++i)
        s.push_back(reinterpret_cast<const char*>(&half)[i % 4]);
    return s;
}

std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Copies in the host's byte order, so it matches the file's little-endian fields only on a
    // little-endian machine. The caller must make sure that four bytes follow `at`.
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Repairs the bytes in a file; the error text, or "" with the file's new bytes.
std::pair<std::string, std::string> repair(const test::TempDir& tmp, const std::string& bytes) {
    const fs::path path = tmp.write("r.wav", bytes);
    const int fd = ::open(path.c_str(), O_RDWR);
    auto result = repair_take_header(fd);
    ::close(fd);
    return {result ? "" : result.error().message, read_file(path)};
}

// The size field in the file must have no influence; only the bytes present count. With 8-byte
// frames, 1600 bytes are 200 frames, 1605 bytes lose the 5 left over, and 7 bytes hold no frame,
// so the data size becomes 0 even though the field claimed 1000.
TEST(TakeHeaderRepair, SizesBecomeTheWholeFramesThatFollowTheDataHeader) {
    test::TempDir tmp;
    const std::string fmt = fmt_chunk(2, 100);
    // Size 3, three bytes of content and one pad byte: 12 bytes in all. The length 4 is passed
    // explicitly because the size bytes contain NULs, which would end a plain C string.
    const std::string odd = std::string("LIST") + std::string("\x03\0\0\0", 4) + "abc" + '\0';
    struct Case {
        std::string name;
        std::string before;
        std::uint32_t size_field;
        std::size_t audio;
        std::uint32_t want_data;
    };
    const std::vector<Case> cases = {
        {"size 0, two seconds of stereo", fmt, 0, 1600, 1600},
        {"size 0xFFFFFFFF", fmt, 0xFFFFFFFF, 1600, 1600},
        {"a partial frame of 5 bytes", fmt, 0, 1605, 1600},
        {"an odd chunk with its pad byte first", odd + fmt, 0, 16, 16},
        {"no whole frame", fmt, 1000, 7, 0},
    };
    for (const Case& c : cases) {
        auto [error, out] = repair(tmp, holding_bytes(c.before, c.size_field, c.audio));
        ASSERT_EQ(error, "") << c.name;
        // Offset of the data header. For a lone fmt chunk it is 12 + 24 = 36, so 1600 bytes of
        // audio give a RIFF size of 1636 and a file of 1644 bytes.
        const std::size_t m = 12 + c.before.size();
        EXPECT_EQ(u32_at(out, m + 4), c.want_data) << c.name;
        EXPECT_EQ(u32_at(out, 4), m + c.want_data) << c.name;
        EXPECT_EQ(out.size(), m + 8 + c.want_data) << c.name;
    }
}

// Shows which error each kind of cut gives. At 12 or 19 bytes no whole chunk header is left, so
// the walk ends without audio; at 20 or 35 the fmt header is there but its 16-byte body is not, so
// the read meets the end. From 44 on the data header is whole: 51 leaves 7 bytes and keeps none,
// 52 leaves exactly one frame.
TEST(TakeHeaderRepair, CutAtEveryChunkBoundary) {
    test::TempDir tmp;
    const std::string whole = holding_bytes(fmt_chunk(2, 100), 0, 16);
    // 0..11 the RIFF header, 12..35 "fmt ", 36..43 the data header, then audio.
    struct Case {
        std::size_t length;
        std::string error;  // "" when repaired
        std::uint32_t data = 0;
    };
    for (const Case& c :
         {Case{0, "end of file"}, Case{11, "end of file"}, Case{12, "no audio in the file"},
          Case{19, "no audio in the file"}, Case{20, "end of file"}, Case{35, "end of file"},
          Case{36, "no audio in the file"}, Case{43, "no audio in the file"}, Case{44, "", 0},
          Case{51, "", 0}, Case{52, "", 8}, Case{60, "", 16}}) {
        auto [error, out] = repair(tmp, whole.substr(0, c.length));
        EXPECT_EQ(error, c.error) << c.length;
        if (c.error.empty()) {
            EXPECT_EQ(u32_at(out, 40), c.data) << c.length;
        }
    }
    EXPECT_EQ(repair(tmp, "RIFX" + whole.substr(4)).first, "not a WAV file");
    // A chunk whose size runs past the end still moves the walk on.
    std::string huge = "JUNK";
    // The next position is 12 + 8 + 4294967295 + 1 = 4294967316, far past the end. In 32 bits it
    // would wrap round to 20 and the walk would go on inside this chunk.
    put_u32(huge, 0xFFFFFFFF);
    EXPECT_EQ(repair(tmp, holding_bytes(huge, 0, 16)).first, "no audio in the file");
}

TEST(RecoverIncomingTakes, RepairsAndLandsLeftOversAndLeavesTheRest) {
    testing::TakesFixture t;
    const fs::path in = t.takes_dir / ".incoming";
    // A crash left the sizes at 0 behind 2 s of stereo sound.
    std::string crashed = holding_bytes(fmt_chunk(2, 100), 0, 0);
    // 400 floats are 200 stereo frames, which last 2 s at 100 Hz.
    for (int i = 0; i < 400; ++i) {
        const float x = 0.5f;
        crashed.append(reinterpret_cast<const char*>(&x), 4);
    }
    t.tmp.write("Takes/.incoming/Desktop audio 14.03.22.WAV", crashed);
    t.tmp.write("Takes/.incoming/Other.wave", crashed);
    t.tmp.write("Takes/.incoming/Fmt only.wav", "RIFF\0\0\0\0WAVE" + fmt_chunk(2, 100));
    t.tmp.write("Takes/.incoming/Header only.wav", holding_bytes(fmt_chunk(2, 100), 0, 0));
    // A take being recorded holds its lock.
    const fs::path open = t.tmp.write("Takes/.incoming/Recording.wav", crashed);
    // flock ties a lock to one opening of the file, so the recovery's own open is refused even
    // within this process. The descriptor must stay open until the recovery has returned.
    const int held = ::open(open.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    recover_incoming_takes(t.context());
    ::close(held);

    EXPECT_TRUE(fs::exists(t.takes_dir / "Desktop audio 14.03.22 (recovered).wav"));
    // What stays is a file that can't be repaired, one whose extension is not exactly three
    // letters long, and the locked one. "Header only.wav" is repaired to zero frames and leaves
    // the folder with a notice instead of a landed take.
    EXPECT_EQ(t.files_in(in), (std::vector<fs::path>{in / "Fmt only.wav", in / "Other.wave",
                                                     in / "Recording.wav"}));
    ASSERT_EQ(t.events.count("take-landed"), 1u);
    EXPECT_NE(t.events.payloads("take-landed")[0].find("\"recovered\":true"), std::string::npos);
    EXPECT_EQ(t.events.payloads("take-notice"),
              std::vector<std::string>{"{\"message\":\"Only silence came through from Header "
                                       "only. Some apps block recording.\",\"tone\":\"error\","
                                       "\"settings\":null}"});
}

// A float take cut off while it was recorded, its header last rewritten well before,
// gets its sizes and frame count back, and lands (in float) as a file that libsndfile
// and sox read without a warning.
TEST(RecoverIncomingTakes, AnInterruptedFloatTakeGetsItsFrameCountBack) {
    testing::TakesFixture t;
    ASSERT_TRUE(db::set_setting(*t.db, "take_format", "float"));
    const fs::path in = t.takes_dir / ".incoming";
    fs::create_directories(in);
    const fs::path cut = in / "Mic 10.00.00.wav";
    const fs::path repaired = t.tmp / "repaired.wav";
    {
        auto writer =
            WavWriter::create(t.tmp / "recording.wav", 2, 1000, WavSampleFormat::kFloat32);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 2 * 1000; ++i)
            ASSERT_TRUE((*writer)->write_sample(0.5f));
        ASSERT_TRUE((*writer)->update_header());
        // The header written after 1000 frames is now out of date. The copies below are made while
        // the writer is still open, so they look like a file whose recording was cut off.
        for (int i = 0; i < 2 * 20'000; ++i)  // past the write buffer, so parts reach the file
            ASSERT_TRUE((*writer)->write_sample(0.5f));
        fs::copy_file(t.tmp / "recording.wav", cut);
        fs::copy_file(t.tmp / "recording.wav", repaired);
    }
    // The header takes 58 bytes here and a stereo float frame 8; the division drops a partial
    // frame, as the repair does. It is worked out before the recovery moves the file away.
    const std::uint64_t frames = (fs::file_size(cut) - 58) / 8;
    ASSERT_GT(frames, 1000u);

    const int fd = ::open(repaired.c_str(), O_RDWR);
    ASSERT_TRUE(repair_take_header(fd));
    ::close(fd);
    const std::string b = read_file(repaired);
    // The fact chunk starts at 38, so its count is at 46; the data header follows at 50 with its
    // size at 54, and the audio begins at 58.
    EXPECT_EQ(u32_at(b, 46), frames);  // the fact chunk's count
    EXPECT_EQ(u32_at(b, 54), frames * 8);
    EXPECT_EQ(test::wav_warnings(repaired), "");

    recover_incoming_takes(t.context());
    const fs::path landed = t.takes_dir / "Mic 10.00.00 (recovered).wav";
    ASSERT_TRUE(fs::exists(landed));
    EXPECT_EQ(test::wav_warnings(landed), "");
    const test::SndfileRead read = test::read_with_sndfile(landed);
    ASSERT_TRUE(read.opened) << read.error;
    EXPECT_EQ(read.frames, static_cast<std::int64_t>(frames));
}

TEST(ReconcileTakesFolder, DropsRowsOfGoneFilesAndImportsFilesWithoutRows) {
    testing::TakesFixture t;
    const fs::path gone = t.takes_dir / "Gone.wav";
    test::write_wav(gone, test::tone(440, 0.1));
    test::write_wav(t.takes_dir / "Kept.wav", test::tone(440, 0.1));
    // Gives both files their rows, so that the second call has a row to delete and one to leave
    // alone.
    reconcile_takes_folder(t.context());
    ASSERT_EQ(db::samples_of_source(*t.db, t.source_id)->size(), 2u);

    fs::remove(gone);
    test::write_wav(t.takes_dir / "copied.wav", test::tone(440, 0.1));
    ASSERT_TRUE(test::ffmpeg_convert(t.takes_dir / "copied.wav", t.takes_dir / "Copied.flac"));
    std::ofstream(t.takes_dir / "notes.txt") << "text";
    reconcile_takes_folder(t.context());

    std::vector<std::string> names;
    auto rows = db::samples_of_source(*t.db, t.source_id);
    ASSERT_TRUE(rows);
    for (const records::Sample& row : *rows)
        names.push_back(row.name + "." + row.ext);
    std::sort(names.begin(), names.end());
    // Byte order puts capitals first. Kept.wav appears once, so a file that already has a row is
    // not imported again, and notes.txt is passed over as unsupported.
    EXPECT_EQ(names, (std::vector<std::string>{"Copied.flac", "Kept.wav", "copied.wav"}));
}

}  // namespace
}  // namespace vesk::capture
