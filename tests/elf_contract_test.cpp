#include <gtest/gtest.h>
#include "tests/support/harness.h"
TEST(Placeholder, Loads) { EXPECT_NE(Filter().streamOpen(), nullptr); }
