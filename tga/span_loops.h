// Which loops convert long raw spans, and how open chooses them. The
// processor is asked at open, for every stream that can use the answer, and
// the answer kept in the instance record: the library keeps nothing of its
// own and does no work when it is loaded. Zero, the value of a record that
// was never opened, is the scalar loops, which run on every processor.
#pragma once

#include <cpuid.h>

#include <cstdint>

#include "tga/header_fields.h"

enum class SpanLoops : uint8_t { Scalar = 0, Avx2 = 1 };

// Spans shorter than this stay on the scalar loop: a vector group is eight
// pixels, and run-length packets of photographs are mostly a few pixels long.
constexpr uint32_t kVectorSpanPixels = 16;

// The processor is asked only for images this large: below it the scalar
// loops take less time over the whole image than the question does on a
// virtual machine (about 17 us on ours, against some half a nanosecond a
// pixel that the vector loops save).
constexpr uint64_t kVectorImagePixels = uint64_t{1} << 16;

// Whether the vector loops could run on the image, and save more than
// asking for them costs: 16- and 32-bit direct colour, raw or run-length,
// whose rows hold a vector span.
constexpr bool TgaVectorLoopsMayPay(ImageTypeKind kind, uint8_t pixelDepth, uint32_t width, uint32_t height) {
    if (kind != ImageTypeKind::DirectColour || (pixelDepth != kDepth16 && pixelDepth != kDepth32)) return false;
    return width >= kVectorSpanPixels && uint64_t{width} * height >= kVectorImagePixels;
}

// Processor feature leaves: 1 for OSXSAVE and AVX (ECX), 7 subleaf 0 for
// AVX2 (EBX).
constexpr unsigned kCpuidFeatureLeaf = 1;
constexpr unsigned kCpuidExtendedLeaf = 7;
constexpr unsigned kCpuidExtendedSubleaf = 0;
constexpr unsigned kCpuidNeededEcx = bit_OSXSAVE | bit_AVX;
constexpr unsigned kCpuidNeededExtendedEbx = bit_AVX2;

// XCR0 bits 1 and 2: the operating system saves the XMM and the upper YMM
// halves on a switch, so 256-bit registers keep their values.
constexpr uint32_t kXcr0XmmAndYmm = 0x6;

// XCR0's low word. Only where CPUID says OSXSAVE: elsewhere xgetbv faults,
// so the instruction is volatile, never moved ahead of that test.
inline uint32_t TgaXcr0Low() {
    uint32_t low;
    uint32_t high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

// Three CPUID instructions: the highest leaf, then leaves 1 and 7. Each
// costs microseconds on a virtual machine, where it traps to the hypervisor.
inline SpanLoops TgaChooseSpanLoops() {
    // clang's __get_cpuid_max answers int, g++'s unsigned.
    if (static_cast<unsigned>(__get_cpuid_max(0, nullptr)) < kCpuidExtendedLeaf) return SpanLoops::Scalar;
    unsigned eax, ebx, ecx, edx;
    __cpuid(kCpuidFeatureLeaf, eax, ebx, ecx, edx);
    if ((ecx & kCpuidNeededEcx) != kCpuidNeededEcx) return SpanLoops::Scalar;
    if ((TgaXcr0Low() & kXcr0XmmAndYmm) != kXcr0XmmAndYmm) return SpanLoops::Scalar;
    __cpuid_count(kCpuidExtendedLeaf, kCpuidExtendedSubleaf, eax, ebx, ecx, edx);
    return (ebx & kCpuidNeededExtendedEbx) == kCpuidNeededExtendedEbx ? SpanLoops::Avx2 : SpanLoops::Scalar;
}
