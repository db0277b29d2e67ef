#include "read/grey_view.h"

#include <algorithm>

#include "read/tga_header.h"
#include "read/stream_read.h"

namespace {

constexpr uint64_t kImageTypeAt = 2;
constexpr uint8_t kDirectToGrey = kTgaGreyScale ^ kTgaDirectColour;  // 2 <-> 3, 10 <-> 11

}  // namespace

size_t GreyView::readAt(uint64_t position, uint8_t* dest, size_t wanted) {
    // Through the file's own I/O object: every read of the filter's seeks first.
    const size_t given = ReadStreamAt(file_, position, dest, wanted);
    std::fill(dest + given, dest + wanted, uint8_t{0});
    if (position <= kImageTypeAt && kImageTypeAt < position + given) {
        uint8_t& type = dest[kImageTypeAt - position];
        if ((type & ~kTgaRleBit) == kTgaDirectColour) type ^= kDirectToGrey;
    }
    return wanted;
}
