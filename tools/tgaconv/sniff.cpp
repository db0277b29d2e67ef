#include "tools/tgaconv/sniff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "format/little_endian.h"

namespace {

struct Signature {
    const char* format;
    size_t offset;       // where the bytes lie in the file
    std::string_view bytes;
};

using namespace std::string_view_literals;

// What each format's files begin with; WebP is "RIFF" with "WEBP" at byte 8.
constexpr Signature kSignatures[] = {
    {"PNG", 0, "\x89PNG\r\n\x1a\n"sv},
    {"JPEG", 0, "\xff\xd8\xff"sv},
    {"GIF", 0, "GIF87a"sv},
    {"GIF", 0, "GIF89a"sv},
    {"WebP", 8, "WEBP"sv},
    {"TIFF", 0, "II*\0"sv},
    {"TIFF", 0, "MM\0*"sv},
    {"QOI", 0, "qoif"sv},
    {"Photoshop", 0, "8BPS"sv},
    {"OpenEXR", 0, "\x76\x2f\x31\x01"sv},
    {"DDS", 0, "DDS "sv},
    {"JPEG 2000", 0, "\0\0\0\x0cjP  \r\n\x87\n"sv},
    {"BMP", 0, "BM"sv},
};

constexpr size_t kSniffBytes = 16;
constexpr size_t kRiffFormatAt = 8;
// A BMP file states its own size in the four bytes after "BM".
constexpr size_t kBmpSizeAt = 2;
constexpr std::string_view kRiff = "RIFF"sv;

}  // namespace

std::string OtherPictureFormat(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return {};
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char head[kSniffBytes];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n <= 0) return {};
    const std::string_view got(head, static_cast<size_t>(n));
    for (const Signature& s : kSignatures) {
        if (got.size() >= s.offset + s.bytes.size() && got.substr(s.offset, s.bytes.size()) == s.bytes) {
            if (s.offset == kRiffFormatAt && got.substr(0, kRiff.size()) != kRiff) continue;
            // "BM" alone is two bytes a TGA file may begin with too (an ID
            // of 66 bytes, colour-map type 77): a BMP also says its size.
            if (std::string_view(s.format) == "BMP") {
                if (got.size() < kBmpSizeAt + 4) continue;
                const uint32_t size = LoadLe32(reinterpret_cast<const uint8_t*>(head) + kBmpSizeAt);
                if (size != static_cast<uint64_t>(st.st_size)) continue;
            }
            return s.format;
        }
    }
    return {};
}
