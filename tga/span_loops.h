// Which loops convert long raw spans, and how open chooses them. The
// processor is asked at every open and the answer kept in the instance
// record: the library keeps nothing of its own and does no work when it is
// loaded. Zero, the value of a record that was never opened, is the scalar
// loops, which run on every processor.
#pragma once

#include <cpuid.h>

#include <cstdint>

enum class SpanLoops : uint8_t { Scalar = 0, Avx2 = 1 };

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

// XCR0's low word. Only where CPUID says OSXSAVE: elsewhere xgetbv faults.
inline uint32_t TgaXcr0Low() {
    uint32_t low;
    uint32_t high;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

inline SpanLoops TgaChooseSpanLoops() {
    unsigned eax, ebx, ecx, edx;
    if (__get_cpuid(kCpuidFeatureLeaf, &eax, &ebx, &ecx, &edx) == 0) return SpanLoops::Scalar;
    if ((ecx & kCpuidNeededEcx) != kCpuidNeededEcx) return SpanLoops::Scalar;
    if ((TgaXcr0Low() & kXcr0XmmAndYmm) != kXcr0XmmAndYmm) return SpanLoops::Scalar;
    if (__get_cpuid_count(kCpuidExtendedLeaf, kCpuidExtendedSubleaf, &eax, &ebx, &ecx, &edx) == 0) {
        return SpanLoops::Scalar;
    }
    return (ebx & kCpuidNeededExtendedEbx) == kCpuidNeededExtendedEbx ? SpanLoops::Avx2 : SpanLoops::Scalar;
}
