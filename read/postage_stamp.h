// --thumbnail: a TGA 2.0 file's postage stamp as a small file of its own.
// The stamp is stored uncompressed in the image's own pixel format, so the
// filter decodes it when it is presented with a header of the image's type
// (run-length bit cleared), the image's colour map, and a copy of the
// extension area so that the same alpha rules apply. All but the stamp's
// pixels come from what was read of the file before.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "read/host_stream.h"
#include "read/tga_header.h"

struct TgaFileInfo;

// The stamp as a TGA file in memory, its pixels read from `stream`; none,
// with `why` set, when the file has no sound postage stamp. `file` and `map`
// (the colour map) are as read with the header.
std::optional<std::vector<uint8_t>> PostageStampFile(HostStreamBase& stream, const TgaHeader& header,
                                                     const TgaFileInfo& file, std::span<const uint8_t> map,
                                                     std::string* why);
