// What a TGA 2.0 file says of itself, as WebP can hold it: an XMP packet in
// the file's XMP chunk. Author is dc:creator, Comment dc:description,
// Software xmp:CreatorTool, Job Name dc:title, the date stamp xmp:ModifyDate;
// gamma and the pixel aspect ratio have no place there and are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/tgaconv/encode/picture_metadata.h"

// Empty when there is nothing to say.
std::string XmpPacket(const PictureMetadata& metadata);

// The WebP file `webp` with the XMP chunk added (an extended-format file);
// false when libwebp's mux cannot make it.
bool WithXmp(const std::vector<uint8_t>& webp, const std::string& xmp, std::vector<uint8_t>* out);
