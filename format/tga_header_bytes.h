// Every TGA file begins with a header of 18 bytes, then the image ID field.
#pragma once

#include <cstddef>

constexpr size_t kTgaHeaderBytes = 18;
