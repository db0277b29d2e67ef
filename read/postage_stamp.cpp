/*
 * Builds a complete little TGA file in memory around the postage stamp of a larger one. The parts
 * go in file order: an adapted header, the colour map, the stamp's pixels, the extension area and
 * the footer. Only the pixels are read from the stream here; a missing stamp, a short map or a
 * short read ends the work with a reason in `why`.
 */
#include "read/postage_stamp.h"

#include <algorithm>
#include <cstring>

#include "format/tga2_layout.h"
#include "read/stream_read.h"
#include "read/tga_file_info.h"

namespace {

// The three offsets of the extension area: colour table, stamp, scan lines.
constexpr size_t kOffsetsAt = tga_ext::kColourCorrectionAt;
constexpr size_t kOffsetsBytes = tga_ext::kAttributesAt - tga_ext::kColourCorrectionAt;

bool ReadExactly(HostStreamBase& stream, uint64_t position, uint8_t* dest, size_t wanted) {
    return ReadStreamAt(stream, position, dest, wanted) == wanted;
}

}  // namespace

std::optional<std::vector<uint8_t>> PostageStampFile(HostStreamBase& stream, const TgaHeader& h,
                                                     const TgaFileInfo& file, std::span<const uint8_t> map,
                                                     std::string* why) {
    // The area must have its full size, since it is copied whole and then written to at fixed
    // offsets.
    if (!file.extension || !file.extension->postageStampSize || file.extension->postageStampOffset == 0 ||
        file.extensionArea.size() != kTgaExtensionBytes) {
        *why = "no postage stamp (--thumbnail)";
        return std::nullopt;
    }
    const auto [width, height] = *file.extension->postageStampSize;
    if (width == 0 || height == 0) {
        *why = "a postage stamp of 0 rows or columns (--thumbnail)";
        return std::nullopt;
    }
    // Starting from the image's header keeps its depth, map fields and descriptor. The ID length
    // becomes 0 because the map is placed straight after the header.
    TgaHeader stamp = h;
    stamp.idLength = 0;
    stamp.imageType = static_cast<uint8_t>(h.imageType & ~kTgaRleBit);
    stamp.width = width;
    stamp.height = height;
    std::vector<uint8_t> out(kTgaHeaderBytes);
    EncodeTgaHeader(stamp, out.data());
    // A 64 x 64 stamp of 1-byte indices with 256 map entries of 3 bytes takes 18 + 768 + 4096 =
    // 4882 bytes up to here.
    const size_t mapBytes = h.colourMapType != 0 ? size_t{h.mapLength} * h.mapEntryBytes() : 0;
    const size_t pixelBytes = size_t{width} * height * h.pixelBytes();
    out.resize(kTgaHeaderBytes + mapBytes + pixelBytes);
    // Must come before the copy, which would otherwise run past the end of a map cut short.
    if (map.size() < mapBytes) {
        *why = "the postage stamp cannot be read (--thumbnail)";
        return std::nullopt;
    }
    std::copy(map.begin(), map.begin() + mapBytes, out.begin() + kTgaHeaderBytes);
    // The stamp's size bytes stand before its pixels and are skipped; the sum is made in 64 bits
    // so that a high offset cannot wrap.
    if (!ReadExactly(stream, uint64_t{file.extension->postageStampOffset} + kTgaStampSizeBytes,
                     out.data() + kTgaHeaderBytes + mapBytes, pixelBytes)) {
        *why = "the postage stamp cannot be read (--thumbnail)";
        return std::nullopt;
    }
    // The extension area as read with the header, for its attributes type and
    // text; its offsets point into the original file, so the copy has none.
    const auto extensionAt = static_cast<uint32_t>(out.size());
    out.insert(out.end(), file.extensionArea.begin(), file.extensionArea.end());
    memset(out.data() + extensionAt + kOffsetsAt, 0, kOffsetsBytes);
    AppendTgaFooter(out, extensionAt, 0);
    return out;
}
