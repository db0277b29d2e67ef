// Pictures of other formats given as TGA input by mistake, known by their
// first bytes: a TGA header has no signature, theirs do.
#pragma once

#include <sys/stat.h>

#include <string>

// "PNG", "JPEG", "GIF", "WebP", "BMP", ... when the regular file `path`
// begins as one; empty otherwise (or when it cannot be read). `st` is what
// stat() said of `path`.
std::string OtherPictureFormat(const std::string& path, const struct stat& st);
