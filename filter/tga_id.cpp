// The exported data objects.
#include "filter/exports.h"

namespace {
// A zero byte first, so the marker reads as an empty string at the pointer.
constexpr char kVersionMarker[] = "\0ZEK_VER=8.5.4.9.1901010828";
static_assert(sizeof(kVersionMarker) == 28);
}  // namespace

extern "C" {
const TgaIdRecord TgaId = {kTgaFileId, 4, "Truevision TARGA"};
const char* const version = kVersionMarker;
}
