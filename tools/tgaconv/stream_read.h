// Bytes of a host stream read through its own I/O object, seek then read,
// as the filter reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/host_stream.h"

// Up to `wanted` bytes from `position`; answers how many came.
size_t ReadStreamAt(HostStreamBase& stream, uint64_t position, uint8_t* dest, size_t wanted);
