// version_test.cpp - the constant version record.

#include "zqdc.h"

#include <gtest/gtest.h>

#include <cstring>

// Two calls must return the same pointer; the field values are pinned literally, so a version
// change must be repeated here.
TEST(Version, RecordIsConstantAndComplete) {
  const ZqLibraryVersion* v = zqdcGetLibVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, zqdcGetLibVersion());
  EXPECT_EQ(v->major, 2018);
  EXPECT_EQ(v->minor, 0);
  EXPECT_EQ(v->update, 2);
  EXPECT_EQ(v->revision, 57678);
  // Compares four bytes, including both trailing zeros, which a string comparison would not reach.
  EXPECT_EQ(std::memcmp(v->targetCode, "n0\0\0", 4), 0);
  EXPECT_STREQ(v->name, "zqDC Velox (n0)");
  EXPECT_STREQ(v->version, "2018.0.2 (r57678)");
  EXPECT_STREQ(v->buildDate, "Jan 23 2018");
}
