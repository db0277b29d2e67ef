// Bytes of a host stream read through its own I/O object, seek then read,
// as the filter reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "read/host_stream.h"

// The I/O object's positions are 32-bit: a byte at or past this offset
// would be read from the stream's start again.
constexpr uint64_t kStreamPositionLimit = uint64_t{1} << 32;

// Up to `wanted` bytes from `position`; answers how many came. None at or
// past kStreamPositionLimit.
size_t ReadStreamAt(HostStreamBase& stream, uint64_t position, uint8_t* dest, size_t wanted);
