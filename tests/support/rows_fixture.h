// What the row delivery and resume suites share: a fixture base that holds
// every test to the stand-in's handle balance, and a session brought to the
// first byte of its image data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "tests/support/harness.h"

// Wraps ::testing::Test or ::testing::TestWithParam<T>. A test that leaks the
// row buffer or frees a handle twice fails here, after its sessions are gone.
template <typename Base = ::testing::Test>
class HandleBalanced : public Base {
protected:
    void SetUp() override {
        liveBefore_ = LiveHandles();
        badBefore_ = BadCalls();
    }
    void TearDown() override {
        EXPECT_EQ(LiveHandles(), liveBefore_) << "host memory handles left live";
        EXPECT_EQ(BadCalls(), badBefore_) << "a host memory call named a handle that was not live";
    }

private:
    static uint64_t BadCalls() {
        StandInMemStats stats{};
        StandInMemGetStats(&stats);
        return stats.badCalls;
    }
    uint64_t liveBefore_ = 0;
    uint64_t badBefore_ = 0;
};

// Open and section start, then drops what section start called, so the
// recorder holds only what the read calls do.
inline ::testing::AssertionResult ReadyForRows(Session& session) {
    if (const int32_t opened = session.open(); opened != kOpenOk) {
        return ::testing::AssertionFailure() << "open answered " << opened;
    }
    if (const int32_t started = session.section(); started != kStreamOk) {
        return ::testing::AssertionFailure() << "section start answered " << started;
    }
    session.recorder->take();
    return ::testing::AssertionSuccess();
}

// The answer of one read call and the output calls it made, in order.
struct ReadOutcome {
    int32_t result;
    std::vector<OutputEvent> events;
};

inline ReadOutcome TakeRead(Session& session) {
    const int32_t result = session.read();
    return {result, session.recorder->take()};
}

inline void PrintTo(const ReadOutcome& call, std::ostream* os) {
    *os << "answer " << call.result << ", calls [";
    for (size_t i = 0; i < call.events.size(); ++i) {
        *os << (i == 0 ? "" : ", ");
        PrintTo(call.events[i], os);
    }
    *os << "]";
}

inline bool operator==(const ReadOutcome& a, const ReadOutcome& b) {
    return a.result == b.result && a.events == b.events;
}
