// What the block reader, open and section start suites share: files whose
// bytes name their positions, readable stream traffic, and a fixture that
// holds every test to the stand-in's handle balance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/traced_stream.h"
#include "hostlibs/standin_control.h"

// Byte p of a pattern stream. Never 0xFF, so a 0xFF handed out can only come
// from past the end; and no two positions less than 251 apart share a byte,
// so a reader standing at the wrong place shows it.
constexpr uint8_t PatternByte(uint64_t position) { return static_cast<uint8_t>(position % 251); }

inline std::vector<uint8_t> PatternBytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = PatternByte(i);
    return out;
}

// Byte p of `bytes` as the reader hands it out: 0xFF past the end.
inline uint8_t ByteAt(const std::vector<uint8_t>& bytes, uint64_t position) {
    return position < bytes.size() ? bytes[position] : uint8_t{0xFF};
}

inline std::vector<uint8_t> BytesAt(const std::vector<uint8_t>& bytes, uint64_t position, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(ByteAt(bytes, position + i));
    return out;
}

inline void PrintTo(const StreamCall& call, std::ostream* os) {
    if (call.kind == StreamCall::Kind::Seek) {
        *os << "Seek(" << call.position;
        if (call.origin != 0) *os << ", origin " << call.origin;
        *os << ")";
    } else {
        *os << "Read(at " << call.position << ", wanted " << call.wanted << ", given " << call.given << ")";
    }
}

// A test that leaks a row buffer, frees a handle twice or names a handle that
// is not live fails here, after its sessions are gone. Faults armed in the
// stand-in memory library never outlive the test.
class ReaderBalanced : public ::testing::Test {
protected:
    void SetUp() override {
        const StandInMemStats stats = Stats();
        liveBefore_ = stats.liveHandles;
        badBefore_ = stats.badCalls;
    }
    void TearDown() override {
        StandInMemFailAlloc(0);
        StandInMemFailLock(0);
        const StandInMemStats stats = Stats();
        EXPECT_EQ(stats.liveHandles, liveBefore_) << "host memory handles leaked or freed twice";
        EXPECT_EQ(stats.badCalls, badBefore_) << "a host memory call named a handle that was not live";
    }

    static StandInMemStats Stats() {
        StandInMemStats stats{};
        StandInMemGetStats(&stats);
        return stats;
    }

private:
    uint64_t liveBefore_ = 0;
    uint64_t badBefore_ = 0;
};
