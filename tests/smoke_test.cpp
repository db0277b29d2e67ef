/*
 * Decodes a 2 x 2 image of 12 data bytes through a session and compares its row events.
 */
#include <gtest/gtest.h>
#include "tests/support/harness.h"
#include "tests/support/tga_file.h"
TEST(Smoke, TwoRows) {
    TgaFile f; f.width = 2; f.height = 2; f.data = Ramp(12);
    Session s(f.bytes());
    ASSERT_EQ(s.open(), kOpenOk);
    ASSERT_EQ(s.section(), kStreamOk);
    EXPECT_EQ(s.read(), kReadDelivered);
    std::vector<OutputEvent> want = {
        ScanLineEvent({0,1,2,3,4,5}), BoundaryEvent(BoundaryRow),
        ScanLineEvent({6,7,8,9,10,11}), BoundaryEvent(BoundaryEnd)};
    auto ev = s.recorder->take();
    ASSERT_GE(ev.size(), 2u);
    // Drops the two events recorded ahead of the first row.
    ev.erase(ev.begin(), ev.begin() + 2);
    EXPECT_EQ(ev, want);
    EXPECT_FALSE(s.recorder->userValuesWrong);
}
