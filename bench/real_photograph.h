// A real photograph for the benchmark's run-length kind beside the synthetic
// ones: a forest path from Debian's plasma-workspace-wallpapers, decoded
// with stb_image. Where the package is missing the kind is skipped.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr const char* kRealPhotographPath = "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg";

// RGB, top row first, `width` x `height`: the photograph's centre where it
// is larger, mirrored at its edges where it is smaller, so that every
// pixel's neighbours are the photograph's own. Empty when it is not there.
std::vector<uint8_t> RealPhotographRgb(uint32_t width, uint32_t height);
