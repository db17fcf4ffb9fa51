/*
 * Checks the tag reader from the outside: builders put together WAV, AIFF and CAF files byte by
 * byte, tags_of writes them to a temporary folder and reads them back through read_file_tags, and
 * the result is mostly compared as a whole FileTags. The builders mirror the field offsets the
 * readers use, so a changed offset has to be changed on both sides. Tables of named cases cover
 * the containers; further tests cover the choice by extension, randomly damaged files, and
 * read_tag_chunk on its own.
 */
#include "meta/file_tags.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support/temp_dir.hpp"

namespace vesk::meta {

// googletest finds this through the namespace of FileTags, so it has to stay outside the unnamed
// namespace below. The int{} conversions keep one-byte fields from printing as characters.
void PrintTo(const FileTags& t, std::ostream* os) {
    *os << "{tempo " << (t.tempo ? std::to_string(*t.tempo) : "-") << ", beats "
        << (t.beats ? std::to_string(*t.beats) : "-") << ", pc "
        << (t.key_pc ? std::to_string(*t.key_pc) : "-") << ", mode " << int{t.key_mode} << ", loop "
        << int{t.loop} << "}";
}

namespace {

// Byte builders for tag fixtures.
std::string le(std::uint64_t v, int n) {
    // Widths over 8 serve as runs of zeros, as in le(0, 20); the test on i keeps the shift below
    // 64, from where on it is undefined.
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(i < 8 ? static_cast<char>((v >> (8 * i)) & 0xFF) : '\0');
    return s;
}
std::string be(std::uint64_t v, int n) {
    // No such test here, so n must be at most 8.
    std::string s;
    for (int i = n - 1; i >= 0; --i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}
std::string f32le(float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return le(bits, 4);
}

std::string riff_chunk(const std::string& id, const std::string& body) {
    // The size field holds the unpadded length: a body of 15 bytes declares 15 and takes up 16.
    return id + le(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string wav(const std::string& chunks) {
    return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks;
}
std::string acid(std::uint32_t flags, std::uint16_t note, std::uint32_t beats, float tempo) {
    // Offsets as read_wav takes them: flags at 0, note at 4, beats at 12, tempo at 20. That makes
    // 24 bytes, the shortest acid body it accepts.
    return riff_chunk(
        "acid", le(flags, 4) + le(note, 2) + le(0, 6) + le(beats, 4) + le(0, 4) + f32le(tempo));
}
std::string smpl(std::uint32_t unity) {
    return riff_chunk("smpl", le(0, 12) + le(unity, 4) + le(0, 20));
}
std::string fmt_and_data() {
    return riff_chunk("fmt ",
                      le(1, 2) + le(1, 2) + le(44100, 4) + le(88200, 4) + le(2, 2) + le(16, 2))
           + riff_chunk("data", std::string(1001, '\x11'));  // odd size: a pad byte follows
}

std::string aiff_chunk(const std::string& id, const std::string& body) {
    return id + be(body.size(), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}
std::string aiff(const std::string& chunks, const std::string& form = "AIFF") {
    return "FORM" + be(4 + chunks.size(), 4) + form + chunks;
}
std::string basc(std::uint32_t beats, std::uint16_t root, std::uint16_t scale,
                 std::optional<std::uint16_t> loop_type) {
    // Beats at 4, root at 8 and scale at 10 make 12 bytes, the shortest body read_aiff accepts;
    // the loop type at 16 brings it to 18.
    std::string body = be(1, 4) + be(beats, 4) + be(root, 2) + be(scale, 2);
    if (loop_type)
        body += be(4, 2) + be(4, 2) + be(*loop_type, 2);
    return aiff_chunk("basc", body);
}

// The declared size is separate from the body, so that a test can claim -1 or a size far past the
// end of the file.
std::string caf_chunk(const std::string& type, const std::string& body, std::int64_t size) {
    return type + be(static_cast<std::uint64_t>(size), 8) + body;
}
std::string caf_chunk(const std::string& type, const std::string& body) {
    return caf_chunk(type, body, static_cast<std::int64_t>(body.size()));
}
std::string caf(const std::string& chunks) {
    return std::string("caff") + be(1, 2) + be(0, 2) + chunks;
}
std::string info(const std::string& entries) {
    // The count says 2 whatever the entries are, which works because the reader does not use it.
    return caf_chunk("info", be(2, 4) + entries);
}
std::string entry(const std::string& key, const std::string& value) {
    return key + std::string(1, '\0') + value + std::string(1, '\0');
}

FileTags tags_of(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
    return read_file_tags(dir.write(name, bytes));
}

FileTags make(std::optional<double> tempo, std::optional<std::uint32_t> beats,
              std::optional<std::uint8_t> pc, std::uint8_t mode, std::uint8_t loop) {
    FileTags t;
    t.tempo = tempo;
    t.beats = beats;
    t.key_pc = pc;
    t.key_mode = mode;
    t.loop = loop;
    return t;
}

// Expected both for a file turned down and for one without tags, so a case using it cannot tell
// the two apart.
const FileTags kEmpty{};

TEST(ReadFileTagsTest, WavAcidAndSmpl) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        FileTags tags;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // An acid note of 57 gives 57 % 12 = 9, but only with flag 2 set; flag 1 turns loop from 0 to
    // 1. Note 60 gives 0 from acid and nothing from smpl. The 15-byte smpl is read with its pad
    // byte and cut back, one short of the 16 needed; were the pad kept, its zero note would give
    // key 0, as the acid there has none. A short or oversized acid voids even the smpl key found
    // before it.
    const Case cases[] = {
        {"acid loop with root", wav(fmt_and_data() + acid(0x2, 57, 8, 120.0f)),
         make(120.0, 8, 9, 255, 0)},
        {"acid one-shot", wav(acid(0x1, 57, 8, 120.0f)), make(120.0, 8, std::nullopt, 255, 1)},
        {"acid root 0 is no key", wav(acid(0x2, 0, 0, 0.0f)), make({}, {}, {}, 255, 0)},
        {"acid tempo 0", wav(acid(0x2, 60, 4, 0.0f)), make({}, 4, 0, 255, 0)},
        {"acid negative tempo", wav(acid(0x0, 60, 4, -90.0f)), make({}, 4, {}, 255, 0)},
        {"acid infinite tempo", wav(acid(0x0, 60, 4, inf)), make({}, 4, {}, 255, 0)},
        {"acid NaN tempo", wav(acid(0x0, 60, 4, std::nanf(""))), make({}, 4, {}, 255, 0)},
        {"smpl 60 is no key", wav(smpl(60)), make({}, {}, {}, 255, 2)},
        {"smpl 61", wav(smpl(61)), make({}, {}, 1, 255, 2)},
        {"smpl 200", wav(smpl(200)), make({}, {}, {}, 255, 2)},
        {"acid key wins over smpl", wav(smpl(61) + acid(0x2, 62, 0, 100.0f)),
         make(100.0, {}, 2, 255, 0)},
        {"short smpl ignored", wav(riff_chunk("smpl", le(0, 15)) + acid(0x0, 0, 2, 90.0f)),
         make(90.0, 2, {}, 255, 0)},
        {"short acid empties all", wav(smpl(61) + riff_chunk("acid", std::string(20, '\0'))),
         kEmpty},
        {"odd chunk padded", wav(riff_chunk("junk", "abc") + acid(0x2, 69, 0, 128.0f)),
         make(128.0, {}, 9, 255, 0)},
        {"truncated acid body", wav(acid(0x2, 57, 8, 120.0f)).substr(0, 30), kEmpty},
        {"file ends mid-header keeps what was found", wav(acid(0x2, 57, 8, 120.0f)) + "sm",
         make(120.0, 8, 9, 255, 0)},
        {"huge unknown chunk runs past the end",
         wav(acid(0x2, 57, 8, 120.0f) + "LIST" + le(0xFFFFFFF0u, 4)), make(120.0, 8, 9, 255, 0)},
        {"oversized acid empties all",
         wav(smpl(61) + "acid" + le(70000, 4) + std::string(70000, '\0')), kEmpty},
        {"oversized other chunk skipped",
         wav(riff_chunk("junk", std::string(70001, 'x')) + acid(0x2, 57, 0, 0.0f)),
         make({}, {}, 9, 255, 0)},
        {"not RIFF", "RIFX" + le(4, 4) + "WAVE", kEmpty},
        {"header too short", "RIFF", kEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags_of(dir, "t.wav", c.bytes), c.tags) << c.what;
    }
}

// The tags are read from the chunks the chunk walk passes, as far as the decoder's view
// of the file goes: any number of chunks or zeros before the sound, RF64 and BW64 too;
// nothing past the zeros that end the chunks after the sound.
TEST(ReadFileTagsTest, ChunksAreThoseTheWalkPasses) {
    test::TempDir dir;
    std::string junk;
    // Each chunk takes 10 bytes, 11,000 in all, far below the 4 MiB the walk may read past the
    // sound, so an acid chunk placed after them is still reached.
    for (int i = 0; i < 1100; ++i)
        junk += riff_chunk("junk", "xy");
    const std::string key = acid(0x2, 57, 8, 120.0f);
    const FileTags keyed = make(120.0, 8, 9, 255, 0);
    // RF64 and BW64 take the sound's size from "ds64": 1001 bytes.
    const std::string ds64 = "ds64" + le(28, 4) + le(0, 8) + le(1001, 8) + le(0, 12);
    struct Case {
        const char* what;
        std::string bytes;
        FileTags tags;
    };
    // Before the sound, 4,096 zeros read as 512 empty chunk heads and are passed, as is a chunk
    // with an empty id and a 2-byte body. After the sound the first id of four zero bytes ends the
    // walk, so the acid behind the 64 zeros is not visited.
    const std::vector<Case> cases = {
        {"after 1100 chunks", wav(junk + key + fmt_and_data()), keyed},
        {"after zeros and an empty id",
         wav(std::string(4096, '\0') + riff_chunk(std::string(4, '\0'), "ab") + key
             + fmt_and_data()),
         keyed},
        {"after the sound", wav(fmt_and_data() + junk + key), keyed},
        {"past zeros after the sound", wav(fmt_and_data() + std::string(64, '\0') + key), kEmpty},
        {"rf64", "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + ds64 + key + fmt_and_data(), keyed},
        {"bw64", "BW64" + le(0xFFFFFFFF, 4) + "WAVE" + ds64 + fmt_and_data() + key, keyed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags_of(dir, "t.wav", c.bytes), c.tags) << c.what;
    }
    std::string anno;
    for (int i = 0; i < 1100; ++i)
        anno += aiff_chunk("ANNO", "note");
    // Root 50 gives 50 % 12 = 2, scale 2 is major (mode 0) and loop type 2 is one-shot (1).
    EXPECT_EQ(tags_of(dir, "t.aif", aiff(anno + basc(16, 50, 2, 2))), make({}, 16, 2, 0, 1));
}

TEST(ReadFileTagsTest, AiffInstAndBasc) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        FileTags tags;
    };
    const std::string comm =
        aiff_chunk("COMM", be(1, 2) + be(0, 4) + be(16, 2) + std::string(10, '\0'));
    // With a basc root of 0, the INST note 0x3d, which is 61, supplies pitch class 1, and the basc
    // scale still sets the mode. The 11-byte basc takes up 12 bytes in the file but is cut back to
    // 11, so it fails and takes the INST key with it.
    const Case cases[] = {
        {"basc of 12 bytes", aiff(comm + basc(0, 48, 1, std::nullopt)), make({}, {}, 0, 1, 2)},
        {"basc with loop type one-shot", aiff(basc(16, 50, 2, 2)), make({}, 16, 2, 0, 1)},
        {"basc loop type loop", aiff(basc(4, 0, 7, 1), "AIFC"), make({}, 4, {}, 255, 0)},
        {"INST base 0", aiff(aiff_chunk("INST", std::string(20, '\0'))), make({}, {}, 0, 255, 2)},
        {"INST base 60", aiff(aiff_chunk("INST", "\x3c" + std::string(19, '\0'))), kEmpty},
        {"basc key wins, mode from basc",
         aiff(aiff_chunk("INST", "\x3d" + std::string(19, '\0')) + basc(0, 55, 1, std::nullopt)),
         make({}, {}, 7, 1, 2)},
        {"INST key with basc mode",
         aiff(aiff_chunk("INST", "\x3d" + std::string(19, '\0')) + basc(0, 0, 2, std::nullopt)),
         make({}, {}, 1, 0, 2)},
        {"short basc empties all",
         aiff(aiff_chunk("INST", std::string(20, '\0'))
              + aiff_chunk("basc", std::string(11, '\0'))),
         kEmpty},
        {"WAV bytes", wav(acid(0x2, 57, 8, 120.0f)), kEmpty},
        {"wrong form", "FORM" + be(4, 4) + "8SVX", kEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags_of(dir, "t.aif", c.bytes), c.tags) << c.what;
    }
}

TEST(ReadFileTagsTest, CafInfoStrings) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        FileTags tags;
    };
    const std::string desc = caf_chunk("desc", std::string(32, '\0'));
    // An info chunk of 2 bytes or of 70,000 voids the tags already read, while a chunk claiming 1
    // << 62 bytes merely ends the walk: the 120 before it is kept and the 99 after it is not
    // visited. A data chunk of size -1 runs to the end of the file, so the info written after it
    // counts as sound.
    const Case cases[] = {
        {"tempo and key",
         caf(desc + info(entry("tempo", " 92.5 ") + entry("key signature", "F#m"))),
         make(92.5, {}, 6, 1, 2)},
        {"a later failing tempo clears it",
         caf(info(entry("tempo", "120") + entry("tempo", "fast"))), kEmpty},
        {"zero tempo", caf(info(entry("tempo", "0"))), kEmpty},
        {"major key", caf(info(entry("key signature", "Bb"))), make({}, {}, 10, 0, 2)},
        {"unknown key", caf(info(entry("key signature", "Lydian"))), kEmpty},
        {"missing final NUL",
         caf(info(entry("artist", "x") + "tempo" + std::string(1, '\0') + "140")),
         make(140.0, {}, {}, 255, 2)},
        {"invalid UTF-8 key", caf(info(entry("tem\xffpo", "120") + entry("tempo", "99"))),
         make(99.0, {}, {}, 255, 2)},
        {"short info empties all", caf(info(entry("tempo", "120")) + caf_chunk("info", "ab")),
         kEmpty},
        {"negative size stops", caf(caf_chunk("data", "", -1) + info(entry("tempo", "120"))),
         kEmpty},
        {"oversized info empties all",
         caf(info(entry("tempo", "120")) + caf_chunk("info", std::string(70000, '\0'))), kEmpty},
        {"a chunk past the end ends the chunks",
         caf(info(entry("tempo", "120")) + caf_chunk("free", "", 1LL << 62)
             + info(entry("tempo", "99"))),
         make(120.0, {}, {}, 255, 2)},
        {"not caff", "cafe" + std::string(4, '\0'), kEmpty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tags_of(dir, "t.caf", c.bytes), c.tags) << c.what;
    }
}

TEST(ReadFileTagsTest, ExtensionChoosesTheContainer) {
    test::TempDir dir;
    const std::string bytes = wav(acid(0x2, 57, 8, 120.0f));
    const FileTags found = make(120.0, 8, 9, 255, 0);
    EXPECT_EQ(tags_of(dir, "Loop.WAV", bytes), found);
    EXPECT_EQ(tags_of(dir, "Loop.Wave", bytes), found);
    // The bytes hold good WAV tags, but the AIFF reader accepts only a FORM container.
    EXPECT_EQ(tags_of(dir, "Loop.aif", bytes), kEmpty);
    EXPECT_EQ(tags_of(dir, "Loop.flac", bytes), kEmpty);
    EXPECT_EQ(tags_of(dir, "Loop", bytes), kEmpty);
    EXPECT_EQ(tags_of(dir,
                      "Loop.w\xff"
                      "v",
                      bytes),
              kEmpty);
    EXPECT_EQ(read_file_tags(dir / "missing.wav"), kEmpty);
    // A FIFO or a folder under an audio name gives nothing and never blocks.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // A plain read-only open of a FIFO waits for a writer; O_NONBLOCK makes it return, and S_ISREG
    // then turns the pipe down.
    EXPECT_EQ(read_file_tags(dir / "pipe.wav"), kEmpty);
    std::filesystem::create_directory(dir / "folder.caf");
    // A folder can be opened read-only, so it is the regular-file test that stops it.
    EXPECT_EQ(read_file_tags(dir / "folder.caf"), kEmpty);
}

TEST(ReadFileTagsTest, CorruptedFilesNeverBreakTheReader) {
    test::TempDir dir;
    const std::pair<std::string, std::string> fixtures[] = {
        {"f.wav", wav(fmt_and_data() + smpl(61) + acid(0x2, 57, 8, 120.0f))},
        {"f.aif", aiff(aiff_chunk("INST", std::string(20, '\0')) + basc(16, 50, 2, 2))},
        {"f.caf", caf(info(entry("tempo", "92.5") + entry("key signature", "F#m")))},
    };
    // The fixed seed repeats the same damage on each run. The fixtures share the generator, so
    // adding one changes the files made for those after it.
    std::mt19937 rng(11);
    for (const auto& [name, bytes] : fixtures) {
        std::uniform_int_distribution<std::size_t> at(0, bytes.size() - 1);
        std::uniform_int_distribution<int> value(0, 255);
        for (int i = 0; i < 300; ++i) {
            std::string broken = bytes;
            // Damage first, cut second: positions are drawn for the full length and could fall
            // outside a shortened string. The cut leaves at least 1 byte.
            for (int k = 0; k < 4; ++k)
                broken[at(rng)] = static_cast<char>(value(rng));
            broken.resize(at(rng) + 1);
            const FileTags tags = tags_of(dir, name, broken);
            // Damage may leave valid tags in place, so only the ranges are checked, not a fixed
            // result.
            if (tags.key_pc) {
                EXPECT_LT(*tags.key_pc, 12);
            }
            EXPECT_LE(tags.loop, 2);
        }
    }
}

TEST(ReadTagChunkTest, SkipsOversizedBodies) {
    test::TempDir dir;
    const auto path = dir.write("c.bin", std::string(70000, 'a') + "tail");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // 70,000 is over the 65,536 limit, so the body is passed by a seek and comes back empty
    // without an error.
    const auto skipped = read_tag_chunk(f, 70000);
    ASSERT_TRUE(skipped.has_value());
    EXPECT_TRUE(skipped->empty());
    // Gives "tail" only if the skip moved the reader by exactly 70,000 bytes.
    const auto tail = read_tag_chunk(f, 4);
    ASSERT_TRUE(tail.has_value());
    EXPECT_EQ(std::string(tail->begin(), tail->end()), "tail");
    EXPECT_FALSE(read_tag_chunk(f, 1).has_value());  // the file ended
    std::fclose(f);
}

}  // namespace
}  // namespace vesk::meta
