/*
 * Checks that utc_timestamp formats a time point as ISO 8601 with a "+00:00" offset, and that
 * new_uuid produces distinct canonical version-4 UUIDs.
 */
#include <gtest/gtest.h>

#include "util/ids.h"
#include "util/time.h"

namespace orlune {
namespace {

TEST(Timestamps, MicrosecondsAndOffsetFractionDroppedWhenZero) {
  using namespace std::chrono;
  const system_clock::time_point base{seconds(1714566896)};  // 2024-05-01T12:34:56Z
  EXPECT_EQ(utc_timestamp(base + microseconds(789012)), "2024-05-01T12:34:56.789012+00:00");
  EXPECT_EQ(utc_timestamp(base), "2024-05-01T12:34:56+00:00");
  // Five microseconds print as ".000005", so the fraction is zero-padded to six digits whenever it
  // is not zero.
  EXPECT_EQ(utc_timestamp(base + microseconds(5)), "2024-05-01T12:34:56.000005+00:00");
}

TEST(Ids, CanonicalVersion4Uuids) {
  const std::string id = new_uuid();
  EXPECT_TRUE(is_canonical_uuid(id)) << id;
  // In the 8-4-4-4-12 layout, index 14 (8+1+4+1) is the version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(new_uuid(), id);
}

}  // namespace
}  // namespace orlune
