#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

// Whatever the caller's umask lets through, a new file is its owner's alone: another user can
// neither read the pool in it nor hold a lock on it that keeps the owner's exclusive opens out.
TEST(FileCreate, ANewFileIsForItsOwnerAlone) {
  test::TempDir dir;
  const mode_t saved = ::umask(0);
  File file = File::create_new(dir.win("m.img"));
  ::umask(saved);
  ASSERT_TRUE(file.valid());
  struct stat st {};
  ASSERT_EQ(::stat(dir.host("m.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace korven::platform
