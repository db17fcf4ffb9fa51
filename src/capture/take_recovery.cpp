/*
 * Salvages interrupted recordings and brings the Takes folder and its database rows back in step.
 * The first pass opens the WAV files of the holding folder, checks by a file lock that none is
 * still being written, has repair_take_header rebuild the sizes from the file's real length, and
 * passes the file to land_take. The second pass goes from rows to files, then from files to rows.
 * Nothing is kept between calls: files, locks and rows carry all the state.
 */
#include "capture/take_recovery.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json/writer.hpp"
#include "capture/take_landing.hpp"
#include "db/sample_edits.hpp"
#include "db/scanned_files.hpp"
#include "decode/supported_audio.hpp"
#include "indexer/import_take.hpp"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;

// Reads errno, so it must run right after the failed call. An errno of 0 is taken as a read that
// met the end of the file.
base::Error system_error() {
    return base::Error(errno == 0 ? std::string("end of file") : std::strerror(errno));
}

base::Result<> read_exact(int fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        // pread returns 0 at the end of a file and leaves errno alone; without this reset an older
        // error would be reported instead of "end of file".
        errno = 0;
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return tl::unexpected(system_error());
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

base::Result<> write_u32(int fd, std::uint32_t value, std::uint64_t offset) {
    unsigned char bytes[4];
    // WAV sizes are little-endian: 1600 (0x640) is written as 40 06 00 00, whatever the host's
    // byte order.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    if (::pwrite(fd, bytes, 4, static_cast<off_t>(offset)) != 4)
        return tl::unexpected(system_error());
    return {};
}

std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool has_wav_extension(const fs::path& path) {
    const std::string ext = path.extension().string();
    if (ext.size() != 4)
        return false;
    return (ext[1] | 0x20) == 'w' && (ext[2] | 0x20) == 'a' && (ext[3] | 0x20) == 'v';
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

base::Result<> repair_take_header(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return tl::unexpected(system_error());
    const auto length = static_cast<std::uint64_t>(st.st_size);
    unsigned char head[12];
    VESK_TRY(read_exact(fd, head, 12, 0));
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return base::fail("not a WAV file");
    // 64-bit positions: a size field of 0xFFFFFFFF still moves the walk forward.
    std::uint64_t m = 12;
    // Bytes per frame. It stays 0 until a fmt chunk is read, and 0 switches off both the rounding
    // to whole frames and the fact update.
    std::uint64_t align = 0;
    std::optional<std::uint64_t> fact;  // where the fact chunk's frame count is
    for (;;) {
        // Guarantees that a whole chunk header fits, so length - m - 8 after the loop can't drop
        // below zero.
        if (m + 8 > length)
            return base::fail("no audio in the file");
        unsigned char chunk[8];
        VESK_TRY(read_exact(fd, chunk, 8, m));
        const std::uint64_t size = get_u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[16];
            VESK_TRY(read_exact(fd, fmt, 16, m + 8));
            align = static_cast<std::uint64_t>(fmt[12] | (fmt[13] << 8));
        }
        if (std::memcmp(chunk, "fact", 4) == 0 && size >= 4)
            fact = m + 8;
        if (std::memcmp(chunk, "data", 4) == 0)
            break;
        // Chunks are padded to an even length: one of size 3 takes 8 + 3 + 1 = 12 bytes. Without
        // the pad byte the walk would read the next header one byte off.
        m += 8 + size + (size % 2);
    }
    std::uint64_t d = length - m - 8;
    // What a 32-bit RIFF size can still describe; a longer tail can't be kept.
    d = std::min<std::uint64_t>(d, 0xFFFFFFFFull - m);
    if (align != 0)
        d -= d % align;
    VESK_TRY(write_u32(fd, static_cast<std::uint32_t>(d), m + 4));
    // The RIFF size leaves out the file's first 8 bytes, so it is m + d: with the data header at
    // 36 and 1600 bytes of audio it is 1636, and the file is cut to 1644.
    VESK_TRY(write_u32(fd, static_cast<std::uint32_t>(m + d), 4));
    if (fact && align != 0)
        VESK_TRY(write_u32(fd, static_cast<std::uint32_t>(d / align), *fact));
    if (::ftruncate(fd, static_cast<off_t>(m + 8 + d)) != 0)
        return tl::unexpected(system_error());
    return {};
}

void recover_incoming_takes(const TakeContext& context) {
    std::error_code ec;
    fs::directory_iterator it(incoming_dir(context), ec);
    if (ec)
        return;
    for (const fs::directory_entry& entry : it) {
        const fs::path path = entry.path();
        if (!has_wav_extension(path))
            continue;
        // The lock below belongs to this descriptor and lasts until this turn of the loop ends, so
        // the file stays locked while it is repaired and landed.
        Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0)
            continue;
        // A take being recorded holds this lock (in this process or another start of
        // the program): its file is not left over.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        if (!repair_take_header(fd.get()))
            continue;
        // The session's threshold and noise floor are not in the file, so both go in as 0.
        FinishedTake take{context, path, json::to_valid_utf8(path.stem().string()), 0, 0, true};
        land_take(std::move(take), true);
    }
}

std::unordered_set<std::string> collect_take_paths(std::vector<records::Sample> rows) {
    std::unordered_set<std::string> paths;
    paths.reserve(rows.size());
    for (records::Sample& row : rows)
        paths.insert(std::move(row.path));
    return paths;
}

void reconcile_takes_folder(const TakeContext& context) {
    if (!context.db)
        return;
    auto rows = db::samples_of_source(*context.db, context.takes_source_id);
    if (!rows)
        return;
    std::vector<std::int64_t> gone;
    for (const records::Sample& row : *rows) {
        struct stat st {};
        if (::stat(row.path.c_str(), &st) != 0)
            gone.push_back(row.id);
    }
    if (!gone.empty())
        (void)db::delete_samples(*context.db, gone);
    // Must come after the loop above, because it moves the paths out of the rows.
    const std::unordered_set<std::string> known = collect_take_paths(std::move(*rows));

    std::error_code ec;
    fs::directory_iterator it(context.takes_dir, ec);
    if (ec || !context.indexer)
        return;
    for (const fs::directory_entry& entry : it) {
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry_ec)
            continue;
        if (!decode::is_supported_audio(entry.path()))
            continue;
        if (known.count(json::to_valid_utf8(entry.path().string())) != 0)
            continue;
        (void)indexer::import_take(*context.indexer, context.takes_source_id, "Takes",
                                   context.takes_dir, entry.path());
    }
}

}  // namespace vesk::capture
