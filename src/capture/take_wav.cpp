/*
 * Writes and reads the WAV files of takes through POSIX file descriptors. The writer puts down a
 * complete header for zero samples, then appends samples through a memory buffer; header rewrites
 * go to fixed offsets and leave the append position where it was. Its byte count includes samples
 * still in the buffer, so the buffer must reach the file before the sizes do. The reader walks the
 * chunks once to find the format and the data, then reads by absolute offset from a sample
 * position it keeps itself.
 */
#include "capture/take_wav.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::capture {
namespace {

// The buffer is flushed once it holds at least this much: after 16384 float samples (65536 bytes),
// or 21846 24-bit ones (65538 bytes).
constexpr std::size_t kBufferBytes = 1 << 16;
// Where a float file's fact chunk holds its frame count.
constexpr off_t kFactFramesAt = 46;

// Call this right after the failure, since any later library call may change errno.
std::string errno_text() {
    return std::strerror(errno);
}

void put_u16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint16_t get_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Widening each byte before the shift keeps a top byte of 128 or more out of the sign bit of an
// int.
std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Loops because write may take only part of the data. On false, errno still holds the cause and
// some of the bytes may already be in the file.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Unlike write, pwrite doesn't move the file offset, so the header can be patched between two
// appends.
bool pwrite_all(int fd, const unsigned char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Reads exactly `size` bytes at `offset`; false on an error or the end of the file.
bool pread_all(int fd, unsigned char* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // At the end of the file n is 0 and errno stays as it was, which WavReader::read uses to
        // tell this from an error.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

std::int32_t to_int24(float x) {
    // NaN has to go first: clamp would pass it through, and converting it to an integer is
    // undefined.
    if (std::isnan(x))
        return 0;
    const double clamped = std::clamp(static_cast<double>(x), -1.0, 1.0);
    // 0.5 gives 4194303.5, which rounds to 4194304. The scale is symmetric, so -1 gives -8388607
    // and -8388608 never occurs.
    return static_cast<std::int32_t>(std::round(clamped * 8388607.0));
}

}  // namespace

base::Result<std::unique_ptr<WavWriter>> WavWriter::create(const std::filesystem::path& path,
                                                           std::uint16_t channels,
                                                           std::uint32_t rate,
                                                           WavSampleFormat format) {
    // O_EXCL makes an existing file an error, so the removal further down can only hit a file this
    // call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return base::fail(errno_text());
    std::unique_ptr<WavWriter> writer(new WavWriter(fd, format, channels));
    writer->buffer_.reserve(kBufferBytes);
    const bool pcm = format == WavSampleFormat::kInt24;
    const std::uint16_t bits = pcm ? 24 : 32;
    const std::uint16_t align = static_cast<std::uint16_t>(channels * (bits / 8));
    const std::size_t size = writer->header_bytes();
    // Sized for the float header; 24-bit files write the first 44 bytes. Fields not set below stay
    // zero, among them the data size and the fact chunk's frame count.
    std::array<unsigned char, 58> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put_u32(&h[4], static_cast<std::uint32_t>(size - 8));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put_u32(&h[16], pcm ? 16 : 18);
    put_u16(&h[20], pcm ? 1 : 3);
    put_u16(&h[22], channels);
    put_u32(&h[24], rate);
    put_u32(&h[28], rate * align);
    put_u16(&h[32], align);
    put_u16(&h[34], bits);
    if (!pcm) {  // no extra format bytes, then the fact chunk: 0 frames so far
        std::memcpy(&h[38], "fact", 4);
        put_u32(&h[42], 4);
    }
    std::memcpy(&h[size - 8], "data", 4);
    if (!write_all(fd, h.data(), size)) {
        // Saved before close and remove, which may overwrite errno.
        const std::string text = errno_text();
        ::close(fd);
        // Tells the destructor's finalize that the descriptor is already closed.
        writer->fd_ = -1;
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return base::fail(text);
    }
    return writer;
}

WavWriter::~WavWriter() {
    (void)finalize();
}

base::Result<> WavWriter::write_sample(float x) {
    if (fd_ < 0)
        return base::fail("the file is closed");
    const std::size_t size = bytes_per_sample();
    const std::uint64_t after = data_bytes_ + size;
    // Counts the pad byte that finalize may add, and runs before anything is stored, so a refused
    // sample changes nothing.
    if (after + after % 2 > kMaxWavDataBytes)
        return base::fail("the file reached the 4 GB limit of WAV files");
    unsigned char bytes[4];
    if (format_ == WavSampleFormat::kInt24) {
        const std::int32_t v = to_int24(x);
        bytes[0] = static_cast<unsigned char>(v);
        bytes[1] = static_cast<unsigned char>(v >> 8);
        bytes[2] = static_cast<unsigned char>(v >> 16);
    } else {
        std::memcpy(bytes, &x, 4);  // little-endian host
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    data_bytes_ += size;
    if (buffer_.size() >= kBufferBytes)
        return flush_buffer();
    return {};
}

base::Result<> WavWriter::flush_buffer() {
    if (buffer_.empty())
        return {};
    const bool ok = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!ok)
        return base::fail(errno_text());
    return {};
}

base::Result<> WavWriter::update_header() {
    if (fd_ < 0)
        return {};
    // data_bytes_ includes buffered samples; without this flush the header would promise bytes the
    // file doesn't have yet.
    VESK_TRY(flush_buffer());
    unsigned char riff[4];
    unsigned char data[4];
    const auto data_size = static_cast<std::uint32_t>(data_bytes_);
    const std::size_t header = header_bytes();
    // For 33333 mono 24-bit samples once finalized: 99999 + 36 + 1 = 100036.
    put_u32(riff, data_size + static_cast<std::uint32_t>(header - 8) + (padded_ ? 1 : 0));
    put_u32(data, data_size);
    if (!pwrite_all(fd_, riff, 4, 4) || !pwrite_all(fd_, data, 4, static_cast<off_t>(header - 4)))
        return base::fail(errno_text());
    if (format_ == WavSampleFormat::kFloat32) {
        unsigned char frames[4];
        // Whole frames only: 160000 bytes of stereo are 160000 / 8 = 20000. The max avoids
        // dividing by zero channels.
        put_u32(frames, static_cast<std::uint32_t>(data_bytes_
                                                   / (4u * std::max<std::uint16_t>(channels_, 1))));
        if (!pwrite_all(fd_, frames, 4, kFactFramesAt))
            return base::fail(errno_text());
    }
    return {};
}

base::Result<> WavWriter::finalize() {
    if (fd_ < 0)
        return {};
    // A data chunk of odd length ends with a pad byte, counted in the RIFF size only.
    base::Result<> result = flush_buffer();
    if (result && data_bytes_ % 2 != 0) {
        const unsigned char zero = 0;
        if (write_all(fd_, &zero, 1))
            padded_ = true;
        else
            result = base::fail(errno_text());
    }
    // Comes after the pad byte so that padded_ is already set when the RIFF size is computed.
    if (result)
        result = update_header();
    // Closes even after an earlier failure, but the first error is the one reported.
    if (::close(fd_) != 0 && result)
        result = base::fail(errno_text());
    fd_ = -1;
    return result;
}

base::Result<std::unique_ptr<WavReader>> WavReader::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return base::fail(errno_text());
    std::unique_ptr<WavReader> reader(new WavReader());
    // From here the reader owns the descriptor, so each early return below closes it.
    reader->fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(errno_text());
    if (!S_ISREG(st.st_mode))
        return base::fail("not a file");
    const auto length = static_cast<std::uint64_t>(st.st_size);
    unsigned char head[12];
    if (!pread_all(fd, head, 12, 0) || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0)
        return base::fail("not a WAV file");
    std::uint64_t pos = 12;
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        // Ends the walk when no data chunk turns up; each pass moves pos on by at least 8.
        if (pos + 8 > length || !pread_all(fd, chunk, 8, static_cast<off_t>(pos)))
            return base::fail("no audio in the file");
        const std::uint32_t size = get_u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            // Reads at most 40 bytes of a longer chunk; the 16 required below reach through the
            // bit depth at offset 14.
            const std::size_t want = std::min<std::size_t>(size, sizeof fmt);
            if (want < 16 || !pread_all(fd, fmt, want, static_cast<off_t>(pos + 8)))
                return base::fail("the format of the WAV file can't be read");
            std::uint16_t tag = get_u16(fmt);
            // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes carry the tag.
            if (tag == 0xFFFE && want >= 26)
                tag = get_u16(fmt + 24);
            reader->channels_ = get_u16(fmt + 2);
            reader->rate_ = get_u32(fmt + 4);
            const std::uint16_t bits = get_u16(fmt + 14);
            if (tag != 3 || bits != 32)
                return base::fail("the take isn't a 32-bit float WAV file");
            if (reader->channels_ == 0 || reader->rate_ == 0)
                return base::fail("the format of the WAV file can't be read");
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format)
                return base::fail("the format of the WAV file can't be read");
            reader->data_offset_ = pos + 8;
            const std::uint64_t available = length - reader->data_offset_;
            // The smaller of the header's size and what the file holds, in whole samples: 10 bytes
            // give 2.
            reader->samples_ = std::min<std::uint64_t>(size, available) / 4;
            return reader;
        }
        // Skips chunks such as fact. Chunks start at even offsets, so one of size 5 takes 8 + 5 +
        // 1 = 14 bytes.
        pos += 8 + static_cast<std::uint64_t>(size) + (size % 2);
    }
}

WavReader::~WavReader() {
    if (fd_ >= 0)
        ::close(fd_);
}

base::Result<std::size_t> WavReader::read(float* out, std::size_t count) {
    const std::uint64_t left = samples_ > position_ ? samples_ - position_ : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, count));
    if (n == 0)
        return 0;
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    // Cleared so that a zero after a failed read can only mean the file ended early.
    errno = 0;
    if (!pread_all(fd_, bytes, n * 4, static_cast<off_t>(data_offset_ + position_ * 4)))
        return base::fail(errno ? errno_text() : "the take file ended early");
    // Moves only after a full read, so a failed one leaves the position unchanged.
    position_ += n;
    return n;
}

base::Result<> WavReader::seek_frame(std::uint64_t frame) {
    // Stops at the end of the data: with 5 stereo samples, frame 1 is sample 2 and frame 3 becomes
    // 5, where read returns 0.
    position_ = std::min<std::uint64_t>(frame * channels_, samples_);
    return {};
}

}  // namespace vesk::capture
