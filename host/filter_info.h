// The host's filter information record, filled by open.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kFilterInfoKind = 4;
constexpr uint32_t kFilterInfoFlags = 0x30100;
constexpr size_t kFilterInfoNameRoom = 40;

struct FilterInfo {
    uint32_t kind;
    uint32_t flags;
    uint8_t hostBytes[16];           // the host's; the filter never writes them
    char formatName[kFilterInfoNameRoom];
};
static_assert(offsetof(FilterInfo, kind) == 0);
static_assert(offsetof(FilterInfo, flags) == 4);
static_assert(offsetof(FilterInfo, hostBytes) == 8);
static_assert(offsetof(FilterInfo, formatName) == 24);
static_assert(sizeof(FilterInfo) == 64);
