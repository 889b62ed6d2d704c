/*
 * A single test expecting zv_tmp() to return 1.
 */
#include <gtest/gtest.h>
int zv_tmp();
TEST(Tmp, One) { EXPECT_EQ(zv_tmp(), 1); }
