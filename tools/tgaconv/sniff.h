// Pictures of other formats given as TGA input by mistake, known by their
// first bytes: a TGA header has no signature, theirs do.
#pragma once

#include <string>

// "PNG", "JPEG", "GIF", "WebP", "BMP", ... when the regular file `path`
// begins as one; empty otherwise (or when it cannot be read).
std::string OtherPictureFormat(const std::string& path);
