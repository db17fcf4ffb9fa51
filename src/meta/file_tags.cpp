/*
 * Gathers tempo, beats, key and loop marks from WAV, AIFF and CAF files. The extension picks one
 * of three readers, and each runs the shared chunk walk with a visitor that reads the bodies it
 * knows by position, through the file descriptor. The visitor cannot stop the walk, so a flag
 * shared with its reader marks a chunk that voids the file and makes later visits return at once.
 * Only after the walk does a reader check the container and settle the key; a voided or foreign
 * file loses all tags found so far.
 */
#include "meta/file_tags.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "keys/key_names.hpp"
#include "keys/text.hpp"
#include "meta/chunk_walk.hpp"

namespace vesk::meta {
namespace {

constexpr std::uint64_t kMaxBody = 65'536;
constexpr std::size_t kReadBuffer = 8'192;

using Bytes = std::vector<std::uint8_t>;

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f)
            std::fclose(f);
    }
};

// No bounds check: the caller must know that 4 bytes are there. Each byte is widened first, since
// a promoted int shifted by 24 could reach its sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16
           | std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t be32(const std::uint8_t* b) {
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8
           | std::uint32_t{b[3]};
}
std::uint16_t be16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Reads exactly n bytes; false when the file ends first or the read fails.
bool read_exact(std::FILE* f, void* into, std::size_t n) {
    return std::fread(into, 1, n, f) == n;
}

bool skip(std::FILE* f, std::uint64_t n) {
    // A larger value would turn negative in the cast and seek backwards.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0;
}

std::optional<double> parse_decimal(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number, so "120 bpm" gives nothing. from_chars also accepts "inf"
    // and "nan", which the caller has to turn down.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A chunk body with its pad byte, cut back to the declared size for parsing; empty when
// it is over kMaxBody. Fails when it cannot be read whole.
base::Result<Bytes> read_body_at(int fd, const WalkedChunk& chunk, std::uint64_t size) {
    // Tested before allocating, so a wild size field costs no memory. The empty body then fails
    // acid, basc and info, which need a minimum length, while smpl and INST are merely passed
    // over.
    if (size > kMaxBody)
        return Bytes{};
    Bytes body(static_cast<std::size_t>(size), 0);
    if (!base::read_exact_at(fd, chunk.body(), body))
        return base::fail("cannot read a chunk");
    // Without this cut the pad byte would count as data: a 15-byte smpl would reach the 16 bytes
    // its reader asks for and yield a note.
    body.resize(static_cast<std::size_t>(std::min(size, chunk.size)));
    return body;
}

// For RIFF and AIFF, which pad chunks to an even length: a size of 15 reads 16 bytes. read_caf
// uses the plain size instead.
base::Result<Bytes> read_padded_at(int fd, const WalkedChunk& chunk) {
    return read_body_at(fd, chunk, chunk.size + (chunk.size & 1u));
}

bool is_id(const WalkedChunk& chunk, const char* id) {
    return std::memcmp(chunk.id.data(), id, 4) == 0;
}

// The chunks of a WAV or AIFF file are those its chunk walk passes: the same chunks, and
// the same bounds, as the decoder's view of the file.
std::optional<FileTags> read_wav(int fd, std::uint64_t length) {
    FileTags tags;
    std::optional<std::uint8_t> acid_key;
    std::optional<std::uint8_t> smpl_key;
    bool failed = false;
    const ChunkPlan plan = walk_file_chunks(fd, length, [&](const WalkedChunk& chunk) {
        if (failed)
            return;
        if (is_id(chunk, "acid")) {
            const auto body = read_padded_at(fd, chunk);
            // The last field used, the tempo, ends at byte 24. A body over the limit comes back
            // empty and so fails here too.
            if (!body || body->size() < 24) {
                failed = true;
                return;
            }
            const std::uint32_t flags = le32(*body, 0);
            const std::uint16_t note = le16(*body, 4);
            const std::uint32_t beats = le32(*body, 12);
            float tempo = 0.0f;
            const std::uint32_t tempo_bits = le32(*body, 20);
            std::memcpy(&tempo, &tempo_bits, sizeof tempo);
            tags.loop = (flags & 1u) ? 1 : 0;
            // The note counts only when flag bit 1 is set and it lies in 1 to 127: 57 gives 57 %
            // 12 = 9. Otherwise the key is cleared, so of several acid chunks the last one
            // decides.
            acid_key = (flags & 2u) && note >= 1 && note <= 127
                           ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(note % 12))
                           : std::nullopt;
            tags.beats = beats != 0 ? std::optional<std::uint32_t>(beats) : std::nullopt;
            tags.tempo =
                std::isfinite(tempo) && tempo > 0.0f ? std::optional<double>(tempo) : std::nullopt;
        } else if (is_id(chunk, "smpl")) {
            const auto body = read_padded_at(fd, chunk);
            if (!body) {
                failed = true;
                return;
            }
            if (body->size() >= 16) {
                const std::uint32_t note = le32(*body, 12);
                // 60 counts as no key here, unlike in acid, where it gives pitch class 0.
                if (note != 60 && note < 128)
                    smpl_key = static_cast<std::uint8_t>(note % 12);
            }
        }
    });
    // RIFX is left out: le16 and le32 would misread its big-endian fields.
    const bool riff = plan.container == Container::riff || plan.container == Container::rf64
                      || plan.container == Container::bw64;
    if (failed || !riff || std::memcmp(plan.form.data(), "WAVE", 4) != 0)
        return std::nullopt;
    // Settled after the walk, so that acid wins whichever chunk comes first.
    tags.key_pc = acid_key ? acid_key : smpl_key;
    return tags;
}

std::optional<FileTags> read_aiff(int fd, std::uint64_t length) {
    FileTags tags;
    std::optional<std::uint8_t> basc_key;
    std::optional<std::uint8_t> inst_key;
    std::uint8_t scale_mode = 255;
    bool failed = false;
    const ChunkPlan plan = walk_file_chunks(fd, length, [&](const WalkedChunk& chunk) {
        if (failed)
            return;
        if (is_id(chunk, "INST")) {
            const auto body = read_padded_at(fd, chunk);
            if (!body) {
                failed = true;
                return;
            }
            if (!body->empty() && (*body)[0] != 60 && (*body)[0] < 128)
                inst_key = static_cast<std::uint8_t>((*body)[0] % 12);
        } else if (is_id(chunk, "basc")) {
            const auto body = read_padded_at(fd, chunk);
            if (!body || body->size() < 12) {
                failed = true;
                return;
            }
            const std::uint32_t beats = be32(body->data() + 4);
            const std::uint16_t root = be16(*body, 8);
            const std::uint16_t scale = be16(*body, 10);
            // The loop type ends at byte 18, while 12 bytes are enough for the rest; when it is
            // absent, 0 maps to unknown below.
            const std::uint16_t loop_type = body->size() >= 18 ? be16(*body, 16) : 0;
            tags.beats = beats != 0 ? std::optional<std::uint32_t>(beats) : std::nullopt;
            basc_key = root >= 1 && root <= 127
                           ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(root % 12))
                           : std::nullopt;
            scale_mode = scale == 1 ? keys::kMinor : scale == 2 ? keys::kMajor : 255;
            tags.loop = loop_type == 1 ? 0 : loop_type == 2 ? 1 : 2;
        }
    });
    if (failed || plan.container != Container::form
        || (std::memcmp(plan.form.data(), "AIFF", 4) != 0
            && std::memcmp(plan.form.data(), "AIFC", 4) != 0))
        return std::nullopt;
    tags.key_pc = basc_key ? basc_key : inst_key;
    // The mode comes from basc even when the key came from INST: with a basc root of 0 and scale
    // 2, an INST note of 61 gives pitch class 1, major.
    if (tags.key_pc)
        tags.key_mode = scale_mode;
    return tags;
}

// Pairs of NUL-terminated strings after a 4-byte entry count.
void read_caf_info(const Bytes& body, FileTags& tags) {
    // The entry count is stepped over and not used; the end of the body ends the loop. The caller
    // makes sure the 4 bytes exist.
    std::size_t at = 4;
    auto next_string = [&] {
        const std::size_t start = at;
        // Stops at the body's end too, so a last string without its NUL is still taken, and a key
        // without a value gets an empty one.
        while (at < body.size() && body[at] != 0)
            ++at;
        std::string text(reinterpret_cast<const char*>(body.data()) + start, at - start);
        if (at < body.size())
            ++at;  // the NUL
        return keys::valid_utf8(text);
    };
    while (at < body.size()) {
        const std::string key = next_string();
        const std::string value = next_string();
        if (key == "tempo") {
            const auto tempo = parse_decimal(keys::trim_text(value));
            // A tempo that does not parse or is not positive clears an earlier one: the last entry
            // decides.
            tags.tempo = tempo && std::isfinite(*tempo) && *tempo > 0.0 ? tempo : std::nullopt;
        } else if (key == "key signature") {
            // Unlike the tempo, a key text that cannot be parsed leaves an earlier key in place.
            if (const auto key_found = keys::parse_key_text(value)) {
                tags.key_pc = key_found->pc;
                tags.key_mode = key_found->mode;
            }
        }
    }
}

std::optional<FileTags> read_caf(int fd, std::uint64_t length) {
    FileTags tags;
    bool failed = false;
    const ChunkPlan plan = walk_file_chunks(fd, length, [&](const WalkedChunk& chunk) {
        if (failed || !is_id(chunk, "info"))
            return;
        const auto body = read_body_at(fd, chunk, chunk.size);
        // Several info chunks add up, but one too short for its count field, or over the size
        // limit, voids them all.
        if (!body || body->size() < 4) {
            failed = true;
            return;
        }
        read_caf_info(*body, tags);
    });
    if (failed || plan.container != Container::caf)
        return std::nullopt;
    return tags;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> read_tag_chunk(std::FILE* reader, std::uint64_t size) {
    if (size > kMaxBody) {
        if (!skip(reader, size))
            return base::fail("cannot seek past a chunk");
        return Bytes{};
    }
    Bytes body(static_cast<std::size_t>(size), 0);
    if (!read_exact(reader, body.data(), body.size()))
        return base::fail("cannot read a chunk");
    return body;
}

FileTags read_file_tags(const std::filesystem::path& path) {
    const std::string ext_raw = path.extension().string();
    if (ext_raw.size() < 2 || keys::valid_utf8(ext_raw) != ext_raw)
        return {};
    std::string ext = ext_raw.substr(1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    enum class Kind { Wav, Aiff, Caf } container;
    if (ext == "wav" || ext == "wave")
        container = Kind::Wav;
    else if (ext == "aif" || ext == "aiff" || ext == "aifc")
        container = Kind::Aiff;
    else if (ext == "caf")
        container = Kind::Caf;
    else
        return {};

    // Only regular files: a FIFO or device under an audio name must not block a worker.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat info {};
    // Asked of the open descriptor, not the path, so the file tested is the one read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    // From here the stream owns the descriptor and File closes both; until fdopen has succeeded, a
    // failing return must close it by hand.
    File file{::fdopen(fd, "rb")};
    if (!file.f) {
        ::close(fd);
        return {};
    }
    std::setvbuf(file.f, nullptr, _IOFBF, kReadBuffer);
    std::optional<FileTags> tags;
    const auto length = static_cast<std::uint64_t>(info.st_size);
    switch (container) {
        case Kind::Wav:
            tags = read_wav(fd, length);
            break;
        case Kind::Aiff:
            tags = read_aiff(fd, length);
            break;
        case Kind::Caf:
            tags = read_caf(fd, length);
            break;
    }
    if (!tags || std::ferror(file.f))
        return {};
    return *tags;
}

}  // namespace vesk::meta
