/* The numbers a host compiles in, pinned where a host meets them: in C,
 * through every header at once. A changed value here changes what every
 * built host sends and expects, so it must be a deliberate change. The
 * constants are C constant expressions too: array bounds and case labels. */
#include <host/filter_info.h>
#include <host/filter_local.h>
#include <host/image_header.h>
#include <host/memory.h>
#include <host/options.h>
#include <host/output_routines.h>
#include <host/routine_table.h>
#include <host/stream.h>

TGA_STATIC_ASSERT(kTgaFileId == 1512);
TGA_STATIC_ASSERT(kSaveAreaSize == 524);
TGA_STATIC_ASSERT(kVwRtnSlots == 36);
TGA_STATIC_ASSERT(kVwVersionFirstSlots == 1 && kVwVersionDoSpecial == 19);
TGA_STATIC_ASSERT(kVwVersionSlots19 == 23 && kVwVersionAllSlots == 30);
TGA_STATIC_ASSERT(kOpenOk == 0 && kOpenNotTga == -1 && kOpenNoRowBytes == 9);
TGA_STATIC_ASSERT(kOpenBadImageType == 10 && kOpenNoMemory == 13);
TGA_STATIC_ASSERT(kStreamOk == 0 && kStreamFailed == -1);
TGA_STATIC_ASSERT(kReadDelivered == 1 && kReadNotDeliverable == 0);
TGA_STATIC_ASSERT(kInfoSaveSize == 1 && kInfoProcSize == 2 && kInfoFileId == 7);
TGA_STATIC_ASSERT(kInfoBuildDate == 8 && kInfoBuildTime == 9);
TGA_STATIC_ASSERT(kInfoAnswered == 1 && kInfoNotAnswered == 0);
TGA_STATIC_ASSERT(BoundaryEnd == 2 && BoundaryRow == 8 && kSectionStartKind == 4);
TGA_STATIC_ASSERT(SoRtnBoundaryId == 5 && SoRtnSectionStartId == 18 && SoRtnImageHeaderId == 26);
TGA_STATIC_ASSERT(SoRtnPaletteBeginId == 27 && SoRtnPaletteEntryId == 28);
TGA_STATIC_ASSERT(SoRtnPaletteEndId == 29 && SoRtnScanLineId == 30);
TGA_STATIC_ASSERT(kSoRoutineLastId == 148 && kSoRoutineGapFirst == 119 && kSoRoutineGapLast == 120);
TGA_STATIC_ASSERT(ImageBottomUp == 0x01 && ImageGrey == 0x02 && ImagePalette == 0x08);
TGA_STATIC_ASSERT(ImageDirectRgb == 0x20 && kImageHeaderSize == 52);
TGA_STATIC_ASSERT(kFilterInfoKind == 4 && kFilterInfoFlags == 0x30100);
TGA_STATIC_ASSERT(kOptionLocalBufferKb == 112 && kOptionFound == 0 && kSeekFromStart == 0);

unsigned char documentedSaveCopy[kSaveAreaSize];

const char* DocumentedOpenAnswer(int answer) {
    switch (answer) {
        case kOpenOk: return "opened";
        case kOpenNotTga: return "not a TGA file";
        case kOpenNoRowBytes: return "a row holds no bytes";
        case kOpenBadImageType: return "unsupported image type";
        case kOpenNoMemory: return "no memory for the row buffer";
        default: return "unknown";
    }
}
