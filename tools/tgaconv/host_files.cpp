#include "tools/tgaconv/host_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/tgaconv/system/temp_files.h"

namespace {

constexpr size_t kCopyBytes = 1 << 16;
constexpr const char* kDefaultTempDir = "/tmp";
// Room after the pixels for what may follow them: extension area, postage
// stamp, scan-line and colour tables, developer fields, footer.
constexpr uint64_t kTrailerAllowance = uint64_t{1} << 20;
// Worst run-length expansion: a packet header before every pixel.
constexpr uint64_t kPacketHeaderBytes = 1;
constexpr uint64_t kMaxMapEntryBytes = 4;

std::string TempDir() {
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : kDefaultTempDir;
}

// An unnamed file in $TMPDIR; one named for a moment where O_TMPFILE is missing.
int SpoolFile(std::string* error) {
    const std::string dir = TempDir();
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string pattern = dir + "/tgaconv-spool-XXXXXX";
        int slot = -1;
        fd = CreateTempFile(pattern, &slot);
        if (fd >= 0) unlink(pattern.c_str());
        ForgetTempFile(slot);
    }
    if (fd < 0) *error = "cannot make a temporary file in " + dir + ": " + strerror(errno);
    return fd;
}

// Standard input may come non-blocking from whoever shares it; its flags
// are theirs too, so we wait for data rather than clear them.
bool AwaitInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, -1) >= 0 || errno == EINTR;
}

// Reads up to `wanted` bytes, fewer only at the end; -1 on an error.
ssize_t ReadFully(int fd, uint8_t* into, size_t wanted) {
    size_t got = 0;
    while (got < wanted) {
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

// The most bytes a file with this header can usefully hold.
uint64_t LargestFile(const TgaHeader& h) {
    const uint64_t map = h.colourMapType != 0 ? uint64_t{h.mapLength} * kMaxMapEntryBytes : 0;
    return kTgaHeaderBytes + h.idLength + map + h.pixels() * (h.pixelBytes() + kPacketHeaderBytes) + kTrailerAllowance;
}

OpenedInput Spool(int from, const std::string& what, const InputLimits& limits) {
    OpenedInput in;
    const int fd = SpoolFile(&in.error);
    if (fd < 0) return in;
    auto fail = [&](std::string why) {
        close(fd);
        in.stream.reset();
        in.error = std::move(why);
        return std::move(in);
    };
    std::unique_ptr<uint8_t[]> buffer = std::make_unique<uint8_t[]>(kCopyBytes);
    const ssize_t head = ReadFully(from, buffer.get(), kTgaHeaderBytes);
    if (head < 0) return fail("cannot read " + what + ": " + strerror(errno));
    if (!WriteFully(fd, buffer.get(), static_cast<size_t>(head))) return fail("cannot keep " + what + ": " + strerror(errno));
    uint64_t limit = kTgaHeaderBytes;
    if (head == static_cast<ssize_t>(kTgaHeaderBytes)) {
        const TgaHeader h = *ParseTgaHeader(std::span<const uint8_t>(buffer.get(), kTgaHeaderBytes));
        std::string why;
        if (!limits.force && !PlausibleTgaHeader(h, UINT64_MAX, &why)) {
            in.error = why;
        } else if (h.pixels() > limits.maxPixels) {
            in.error = OverPixelLimitReason(h, limits.maxPixels);
        }
        // A header we refuse needs nothing after it: an endless input ends here.
        in.whole = in.error.empty();
        if (in.whole) limit = LargestFile(h);
        uint64_t kept = kTgaHeaderBytes;
        ssize_t n;
        while (in.whole && (n = read(from, buffer.get(), kCopyBytes)) != 0) {
            if (n < 0) {
                if (errno == EINTR || (errno == EAGAIN && AwaitInput(from))) continue;
                return fail("cannot read " + what + ": " + strerror(errno));
            }
            kept += static_cast<uint64_t>(n);
            if (kept > limit) {
                return fail(what + " holds more than the " + std::to_string(limit) + " bytes a " + std::to_string(h.width) +
                            " x " + std::to_string(h.height) + " image can take");
            }
            if (!WriteFully(fd, buffer.get(), static_cast<size_t>(n))) return fail("cannot keep " + what + ": " + strerror(errno));
        }
    }
    in.stream = std::make_unique<FileStream>(fd);
    return in;
}

}  // namespace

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
    if (flags < 0 || (!standard && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) || fstat(fd, &st) != 0) {
        in.error = strerror(errno);
        close(fd);
        return in;
    }
    if (S_ISREG(st.st_mode)) {
        in.stream = std::make_unique<FileStream>(fd);
        return in;
    }
    if (S_ISDIR(st.st_mode)) {
        in.error = "is a folder";
    } else if (isatty(fd) != 0) {
        in.error = "refusing to read a picture from a terminal";
    } else {
        in = Spool(fd, standard ? std::string("standard input") : std::string("the pipe"), limits);
    }
    close(fd);
    return in;
}

std::string FilterPath(const std::string& explicitPath) {
    if (!explicitPath.empty()) return explicitPath;
    if (const char* env = getenv("TGACONV_FILTER"); env != nullptr && *env != '\0') return env;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return TGACONV_FILTER_NAME;
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    // Installed, the filter lies where the install put it; in the build tree, in ../lib.
    const std::string installed = dir + "/" TGACONV_FILTER_RELDIR "/" TGACONV_FILTER_NAME;
    const std::string built = dir + "/../lib/" TGACONV_FILTER_NAME;
    return access(installed.c_str(), F_OK) == 0 || access(built.c_str(), F_OK) != 0 ? installed : built;
}
