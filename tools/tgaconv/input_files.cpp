/*
 * Opens what the converter reads and presents it as a seekable stream, and finds the filter
 * library. A regular file is used in place; a pipe or device is first copied to a temporary file,
 * with its header judged early so that the copy stays bounded. Either way OpenedInput owns one
 * descriptor and keeps its own read position, which the callbacks in kIo hand to the TGA reader.
 * ReadInfo runs that reader over the header alone.
 */
#include "tools/tgaconv/input_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <memory>
#include <new>

#include "format/rle_packet.h"
#include "format/tga_header_bytes.h"
#include "tools/tgaconv/system/temp_files.h"

namespace {

constexpr size_t kCopyBytes = 1 << 16;
constexpr const char* kDefaultTempDir = "/tmp";
// Room after the pixels for what may follow them: extension area, postage
// stamp, scan-line and colour tables, developer fields, footer.
constexpr uint64_t kTrailerAllowance = uint64_t{1} << 20;
constexpr uint64_t kMaxMapEntryBytes = 4;
constexpr uint32_t kBitsPerByte = 8;

// The header alone, as a stream of unknown length: judged as the reader
// judges it, the file's length aside.
struct HeaderBytes {
    const uint8_t* bytes;
    uint64_t at = 0;
};

int64_t HeaderRead(void* user, void* buffer, size_t size) {
    auto* h = static_cast<HeaderBytes*>(user);
    // Past the header this gives 0, the end of the stream, so the reader sees an input that stops
    // there.
    const size_t n = h->at >= kTgaHeaderBytes ? 0 : std::min<uint64_t>(size, kTgaHeaderBytes - h->at);
    memcpy(buffer, h->bytes + h->at, n);
    h->at += n;
    return static_cast<int64_t>(n);
}

// Accepts any offset; one past the header shows up as an end at the next read.
int HeaderSeek(void* user, uint64_t offset) {
    static_cast<HeaderBytes*>(user)->at = offset;
    return 0;
}

std::string TempDir() {
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : kDefaultTempDir;
}

// An unnamed file in $TMPDIR; one named for a moment where O_TMPFILE is missing.
int SpoolFile(std::string* error) {
    const std::string dir = TempDir();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that the kernel or the file system lacks O_TMPFILE; others, such as a
    // missing folder, go straight to the message.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = dir + "/tgaconv-spool-XXXXXX";
        int slot = -1;
        fd = CreateTempFile(pattern, &slot);
        // The open descriptor keeps the data alive without a name, and the space is freed once it
        // is closed.
        if (fd >= 0) unlink(pattern.c_str());
        ForgetTempFile(slot);
    }
    if (fd < 0) *error = "cannot make a temporary file in " + dir + ": " + strerror(errno);
    return fd;
}

// Standard input may come non-blocking from whoever shares it; its flags
// are theirs too, so we wait for data rather than clear them.
bool AwaitInput(int fd) {
    // Waits without a time limit. An interrupted wait also counts as success, as the caller simply
    // tries its read again.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

// Reads up to `wanted` bytes, fewer only at the end; -1 on an error.
ssize_t ReadFully(int fd, uint8_t* into, size_t wanted) {
    size_t got = 0;
    while (got < wanted) {
        // A pipe may hand over the header in pieces, so a short read is not yet the end.
        const ssize_t n = read(fd, into + got, wanted - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR || (errno == EAGAIN && AwaitInput(fd))) continue;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

bool WriteFully(int fd, const uint8_t* from, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, from, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        from += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The most bytes a file with this header can usefully hold: the map at its
// widest, whatever its entries' size.
uint64_t LargestFile(const tga_info& h) {
    // Adding 1 before dividing counts a 15-bit entry as 2 bytes, while 16, 24 and 32 bits still
    // give 2, 3 and 4.
    const uint64_t storedMap = h.colour_map_type != 0 ? uint64_t{(h.map_entry_bits + 1u) / kBitsPerByte} * h.map_length : 0;
    // The info carries no ID length, so it is what remains of the data offset after header and
    // map. For 256 entries of 24 bits, 768 map bytes are taken off here and 1024 allowed for
    // below.
    const uint64_t idLength = h.data_offset - kTgaHeaderBytes - storedMap;
    const uint64_t map = h.colour_map_type != 0 ? uint64_t{h.map_length} * kMaxMapEntryBytes : 0;
    const uint64_t pixels = uint64_t{h.image_width} * h.image_height;
    // Rounds up to whole bytes: 15 bits take 2, 24 bits take 3.
    const uint64_t pixelBytes = (h.pixel_depth + kBitsPerByte - 1) / kBitsPerByte;
    // Run-length data at its worst: a packet header before every pixel.
    return kTgaHeaderBytes + idLength + map + pixels * (pixelBytes + kTgaPacketHeaderBytes) + kTrailerAllowance;
}

}  // namespace

class InputSpool {
public:
    static OpenedInput Spool(int from, const std::string& what, const InputLimits& limits);
};

// Copies `from` to a temporary file and returns a stream over the copy; `from` stays open for the
// caller to close. The header is kept and judged first, and it sets how much more may follow. A
// refused header still yields a stream, holding the header alone, with `error` set and `whole`
// false.
OpenedInput InputSpool::Spool(int from, const std::string& what, const InputLimits& limits) {
    OpenedInput in;
    const int fd = SpoolFile(&in.error);
    if (fd < 0) return in;
    // `in` does not own fd until the very end, so a failure has to close it here. The message,
    // errno included, is built before close() can change errno.
    auto fail = [&](std::string why) {
        close(fd);
        in.error = std::move(why);
        return std::move(in);
    };
    std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kCopyBytes);
    const ssize_t head = ReadFully(from, buffer.get(), kTgaHeaderBytes);
    if (head < 0) return fail("cannot read " + what + ": " + strerror(errno));
    if (!WriteFully(fd, buffer.get(), static_cast<size_t>(head))) return fail("cannot keep " + what + ": " + strerror(errno));
    uint64_t limit = kTgaHeaderBytes;
    // An input shorter than a header is kept as it is, with no error set here.
    if (head == static_cast<ssize_t>(kTgaHeaderBytes)) {
        HeaderBytes bytes{buffer.get()};
        // No size callback: a pipe's length is not known yet, so it cannot be weighed against the
        // header.
        const tga_io io{HeaderRead, HeaderSeek, nullptr};
        tga_options options{};
        options.flags = TGA_READ_INFO_ONLY;
        InfoReader reader;
        tga_read_open_io(&io, &bytes, &options, &reader.reader);
        const tga_info* info = tga_read_info(reader.reader);
        if (info == nullptr) throw std::bad_alloc();
        const tga_info h = *info;
        // `force` lifts the plausibility check but not the pixel limit, which still applies.
        if (!limits.force && *h.problem != '\0') {
            in.error = h.problem;
        } else if (uint64_t{h.image_width} * h.image_height > limits.maxPixels) {
            in.error = OverPixelLimitReason(h.image_width, h.image_height, limits.maxPixels);
        }
        // A header we refuse needs nothing after it: an endless input ends here.
        in.whole = in.error.empty();
        if (in.whole) limit = LargestFile(h);
        // The header is already in the copy and counts towards the limit.
        uint64_t kept = kTgaHeaderBytes;
        ssize_t n;
        while (in.whole && (n = read(from, buffer.get(), kCopyBytes)) != 0) {
            if (n < 0) {
                if (errno == EINTR || (errno == EAGAIN && AwaitInput(from))) continue;
                return fail("cannot read " + what + ": " + strerror(errno));
            }
            kept += static_cast<uint64_t>(n);
            // Checked before writing, so the copy does not grow past the limit.
            if (kept > limit) {
                return fail(what + " holds more than the " + std::to_string(limit) + " bytes a " +
                            std::to_string(h.image_width) + " x " + std::to_string(h.image_height) + " image can take");
            }
            if (!WriteFully(fd, buffer.get(), static_cast<size_t>(n))) return fail("cannot keep " + what + ": " + strerror(errno));
        }
    }
    in.fd_ = fd;
    return in;
}

OpenedInput OpenInput(const std::string& name, const InputLimits& limits) {
    OpenedInput in;
    const bool standard = name == "-";
    // Without O_NONBLOCK a pipe that no one writes to would hold us in open().
    const int fd = standard ? dup(STDIN_FILENO) : open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        in.error = strerror(errno);
        return in;
    }
    const int flags = fcntl(fd, F_GETFL);
    struct stat st {};
    // Once open, later reads should block, so the flag is cleared again. Standard input is left
    // out: dup() shares its flags with whoever else holds it.
    if (flags < 0 || (!standard && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) || fstat(fd, &st) != 0) {
        in.error = strerror(errno);
        close(fd);
        return in;
    }
    if (S_ISREG(st.st_mode)) {
        in.fd_ = fd;
        return in;
    }
    if (S_ISDIR(st.st_mode)) {
        in.error = "is a folder";
    } else if (isatty(fd) != 0) {
        in.error = "refusing to read a picture from a terminal";
    } else {
        in = InputSpool::Spool(fd, standard ? std::string("standard input") : std::string("the pipe"), limits);
    }
    // Reached by the two refusals and by a spooled input alike; the stream, if there is one, has
    // its own descriptor to the copy.
    close(fd);
    return in;
}

OpenedInput::OpenedInput(OpenedInput&& other) noexcept
    : error(std::move(other.error)), whole(other.whole), fd_(other.fd_), position_(other.position_) {
    // Leaves one owner, so the moved-from object's destructor closes nothing.
    other.fd_ = -1;
}

OpenedInput& OpenedInput::operator=(OpenedInput&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far would leak if it were merely overwritten.
        if (fd_ >= 0) close(fd_);
        error = std::move(other.error);
        whole = other.whole;
        fd_ = other.fd_;
        position_ = other.position_;
        other.fd_ = -1;
    }
    return *this;
}

OpenedInput::~OpenedInput() {
    if (fd_ >= 0) close(fd_);
}

int64_t OpenedInput::read(void* buffer, size_t size) {
    for (;;) {
        // pread leaves the descriptor's own offset alone: a copy just written needs no rewinding,
        // and reading a file given as standard input does not move the offset shared through
        // dup().
        const ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        position_ += static_cast<uint64_t>(n);
        return n;
    }
}

int OpenedInput::seek(uint64_t offset) {
    // Nothing is checked here; at an offset past the end, read() returns 0.
    position_ = offset;
    return 0;
}

int OpenedInput::size(uint64_t* bytes) const {
    struct stat st {};
    // After a refused header the copy holds only the header, and its length would pass for the
    // input's, so the size is reported as unknown.
    if (!whole || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    *bytes = static_cast<uint64_t>(st.st_size);
    return 0;
}

const tga_io OpenedInput::kIo = {
    [](void* user, void* buffer, size_t size) { return static_cast<OpenedInput*>(user)->read(buffer, size); },
    [](void* user, uint64_t offset) { return static_cast<OpenedInput*>(user)->seek(offset); },
    [](void* user, uint64_t* bytes) { return static_cast<const OpenedInput*>(user)->size(bytes); },
};

// Starts from the beginning whatever was read before. Only running out of memory throws; any other
// result is left for the caller to find through `reader`.
void ReadInfo(OpenedInput& in, const std::string& name, InfoReader& reader) {
    tga_options options{};
    options.flags = TGA_READ_INFO_ONLY;
    options.name = name.c_str();
    in.seek(0);
    if (tga_read_open_io(&OpenedInput::kIo, &in, &options, &reader.reader) == TGA_OUT_OF_MEMORY) throw std::bad_alloc();
}

std::string OverPixelLimitReason(uint32_t width, uint32_t height, uint64_t maxPixels) {
    return "image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels is over the limit of " +
           std::to_string(maxPixels) + " (--max-pixels)";
}

std::string FilterPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    // A variable set to nothing counts as unset.
    if (const char* env = getenv("TGACONV_FILTER"); env != nullptr && *env != '\0') return env;
    char self[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept back for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return TGACONV_FILTER_NAME;
    self[n] = '\0';
    std::string dir(self);
    // Drops the program's own name: /usr/bin/tgaconv leaves /usr/bin.
    dir.erase(dir.rfind('/'));
    // Installed, the filter lies where the install put it; in the build tree, in ../lib.
    const std::string installed = dir + "/" TGACONV_FILTER_RELDIR "/" TGACONV_FILTER_NAME;
    const std::string built = dir + "/../lib/" TGACONV_FILTER_NAME;
    // The build tree's path is taken only if the filter is there and not at the installed place;
    // with neither present, the installed path is returned.
    return access(installed.c_str(), F_OK) == 0 || access(built.c_str(), F_OK) != 0 ? installed : built;
}
