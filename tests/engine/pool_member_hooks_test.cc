// The fault-injection hooks as member writes and syncs run them. The hooks read their settings
// once per process, so each scenario runs in a fresh child (a death test re-executing this
// program) that sets the variables before its first hooked event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/error.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/test_keys.h"

namespace korven {
namespace {

constexpr uint64_t kSize = 16 * kMiB;

PoolMember encrypted_member(bool hooks) {
  PoolMember member(test::memory_device(kSize), hooks);
  member.header.encrypted = true;
  member.attach_cipher(test::fixed_test_key());
  return member;
}

// Hooked events: a write, a refused write, an unhooked member's write (not counted), then a
// sync that is the crash point.
void run_scenario() {
  setenv("KORVEN_TEST_V4_TRACE_IO", "1", 1);
  setenv("KORVEN_TEST_V4_CRASH_AT", "before:3", 1);
  PoolMember hooked = encrypted_member(true);
  PoolMember unhooked = encrypted_member(false);
  std::vector<uint8_t> data(4096, 7);
  hooked.write(8192, data.data(), 4096);
  try {
    hooked.write(8100, data.data(), 200);
  } catch (const Error&) {
  }
  unhooked.write(8192, data.data(), 4096);
  unhooked.sync();
  hooked.sync();
  std::exit(0);  // not reached: the sync above is the crash point
}

TEST(PoolMemberHooks, WritesAndSyncsAreCountedAndRefusedWritesToo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_scenario(), testing::ExitedWithCode(86),
              "KORVEN_V4_IO 1 write 8192 4096\nKORVEN_V4_IO 2 write 8100 200\n"
              "KORVEN_V4_IO 3 sync 0 0\n");
}

}  // namespace
}  // namespace korven
