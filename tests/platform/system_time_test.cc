#include "platform/system_time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korven::platform {
namespace {

TEST(SystemTime, CountsHundredNanosecondsFrom1601) {
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  const uint64_t now = system_time_as_file_time();
  const uint64_t expected = kFileTimeUnixEpoch + static_cast<uint64_t>(unix_seconds) * 10000000u;
  // Within a minute of the standard clock; 2020-01-01 was 132223104000000000.
  EXPECT_GT(now, 132223104000000000u);
  EXPECT_LT(now > expected ? now - expected : expected - now, 600000000u);
}

}  // namespace
}  // namespace korven::platform
