#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/win_error.h"

namespace korven::platform {
namespace {

// Each errno becomes its Windows error, and that error has its own text: the numbers a start
// reports (a file that is no program, an environment too large) among them, where a missing
// text would say "Unknown error.".
TEST(WinErrorTableTest, ErrnoBecomesAWindowsErrorWithItsText) {
  struct Case {
    int err;
    uint32_t code;
    const char* text;
  };
  for (const Case& c : {
           Case{ENOEXEC, 193, "Bad EXE format for %1."},
           Case{E2BIG, 10, "The environment is incorrect."},
           Case{ENOENT, 2, "The system cannot find the file specified."},
           Case{EACCES, 5, "Access is denied."},
           Case{EWOULDBLOCK, 32,
                "The process cannot access the file because it is being used by another "
                "process."},
           Case{ELOOP, 1921, "The name of the file cannot be resolved by the system."},
           Case{EPROTO, 31, "A device attached to the system is not functioning."},
       }) {
    SCOPED_TRACE(c.err);
    EXPECT_EQ(win_error_from_errno(c.err), c.code);
    EXPECT_EQ(win_error_text(c.code), c.text);
  }
  // The stand-in's own checks report numbers no errno becomes; they have their texts too.
  EXPECT_EQ(win_error_text(kErrorDirectory), "The directory name is invalid.");
  EXPECT_EQ(win_error_text(kErrorNoMoreFiles), "There are no more files.");
  EXPECT_EQ(win_error_text(4242), "Unknown error.");
}

}  // namespace
}  // namespace korven::platform
