/*
 * Tests the crash-point and I/O-trace hooks, which are controlled by two environment variables.
 * Parsing is checked in this process: ScopedEnv sets the variables, and load_v4_test_hooks is then
 * called directly. The hooks' effect is checked by running a separate driver program on a fresh
 * image file with the settings in its environment, then comparing its exit code, stdout, stderr
 * and image bytes. Every driver run performs the same six hooked events, so crash points can be
 * named by ordinal, and both the expected trace and the surviving writes follow from that ordinal.
 */
#include "engine/member/fault_hooks.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "engine/error.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

// Sets or unsets one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is saved before anything changes, so the destructor can restore it, or unset a
    // variable that was absent.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// Parsing is checked in this process through load_v4_test_hooks, which reads the environment
// as it is now; what the once-per-process hooks do with the result is checked in children.
TEST(FaultHookSettingsTest, AcceptedValues) {
  struct Case {
    std::optional<std::string> crash_at, trace;
    uint64_t index;
    bool after, trace_io;
  };
  // Index 0 means no crash point, and an empty value acts like an unset one. Leading zeros are
  // accepted, as is the whole range up to UINT64_MAX. Trace is on only for exactly "1": "true",
  // "01" and "1 " leave it off.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 0, false, false},
      {"", "", 0, false, false},
      {"before:3", "1", 3, false, true},
      {"after:3", std::nullopt, 3, true, false},
      {"before:0003", "true", 3, false, false},
      {"after:18446744073709551615", "01", UINT64_MAX, true, false},
      {"before:1", "1 ", 1, false, false},
  };
  for (const Case& c : cases) {
    ScopedEnv crash("KORVEN_TEST_V4_CRASH_AT", c.crash_at);
    ScopedEnv trace("KORVEN_TEST_V4_TRACE_IO", c.trace);
    V4TestHookSettings s = load_v4_test_hooks();
    EXPECT_EQ(s.crash_index, c.index) << c.crash_at.value_or("(unset)");
    EXPECT_EQ(s.crash_after, c.after) << c.crash_at.value_or("(unset)");
    EXPECT_EQ(s.trace_io, c.trace_io) << c.trace.value_or("(unset)");
  }
}

TEST(FaultHookSettingsTest, RefusedValues) {
  struct Case {
    const char* value;
    const char* message;
  };
  // The index must be plain decimal digits, with no sign or space, must not be zero, and must fit
  // in 64 bits (the last index case is 2^64). The point must be a lowercase "before" or "after",
  // followed by a colon.
  const Case cases[] = {
      {"before:", "invalid v4 crash-test index"},
      {"after:", "invalid v4 crash-test index"},
      {"before:0", "invalid v4 crash-test index"},
      {"after:000", "invalid v4 crash-test index"},
      {"before:x1", "invalid v4 crash-test index"},
      {"before:-1", "invalid v4 crash-test index"},
      {"before:+1", "invalid v4 crash-test index"},
      {"before: 1", "invalid v4 crash-test index"},
      {"after:3 ", "invalid v4 crash-test index"},
      {"before:123456789012345678901", "invalid v4 crash-test index"},
      {"after:18446744073709551616", "invalid v4 crash-test index"},
      {"BEFORE:3", "invalid v4 crash-test point"},
      {"during:3", "invalid v4 crash-test point"},
      {"after", "invalid v4 crash-test point"},
      {"before", "invalid v4 crash-test point"},
      {"3", "invalid v4 crash-test point"},
  };
  // Trace stays valid and on throughout, so only the crash setting can cause each refusal.
  ScopedEnv trace("KORVEN_TEST_V4_TRACE_IO", "1");
  for (const Case& c : cases) {
    ScopedEnv crash("KORVEN_TEST_V4_CRASH_AT", std::string(c.value));
    try {
      load_v4_test_hooks();
      // Reaching this line means the bad value was accepted.
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.value;
      EXPECT_EQ(e.code, ErrorCode::invalid_argument) << c.value;
    }
  }
}

struct DriverRun : test::ChildRun {
  // Left empty when the run never created the image file.
  std::string image;  // the image's bytes afterwards
};

// Runs the hook driver on a new image with `settings` ("NAME=value") added to this process's
// environment, minus any hook variable of its own.
class HookDriverTest : public testing::Test {
 protected:
  DriverRun run(const std::vector<std::string>& settings, std::vector<std::string> ops) {
    // The counter is static, so every run in the test binary gets its own image name, even within
    // one test.
    static int serial = 0;
    std::string name = "image" + std::to_string(++serial) + ".img";
    std::vector<std::string> args = {KORVEN_HOOK_DRIVER, korven_win(name)};
    args.insert(args.end(), ops.begin(), ops.end());
    DriverRun result;
    static_cast<test::ChildRun&>(result) =
        test::run_child(args, settings, "KORVEN_TEST_V4_", dir_.host(name));
    if (test::host_exists(dir_.host(name))) result.image = test::read_host_file(dir_.host(name));
    return result;
  }

  std::string korven_win(const std::string& name) { return utf16_to_utf8(dir_.win(name)); }

  test::TempDir dir_;
};

// The same scenario in every run: six hooked events.
const std::vector<std::string> kOps = {
    "write:8192:4096:17",   // 1
    "write:12288:4096:34",  // 2
    "sync",                 // 3
    "write:20000:100:51",   // 4
    "sync",                 // 5
    "write:0:0:0",          // 6: zero-length writes are events too
};
// The stderr line that each event prints when tracing is on: ordinal, event kind, offset and
// length, with 0 0 for a sync.
const char* const kTrace[] = {
    "KORVEN_V4_IO 1 write 8192 4096\n", "KORVEN_V4_IO 2 write 12288 4096\n",
    "KORVEN_V4_IO 3 sync 0 0\n",        "KORVEN_V4_IO 4 write 20000 100\n",
    "KORVEN_V4_IO 5 sync 0 0\n",        "KORVEN_V4_IO 6 write 0 0\n",
};

// Expected stderr after the first count events; count must not exceed six.
std::string trace_lines(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += kTrace[i];
  return s;
}

// Which of the three non-empty writes reached the image.
std::vector<bool> writes_present(const std::string& image) {
  // Every image the driver leaves is 1 MiB; if the size is wrong, the byte checks are skipped.
  EXPECT_EQ(image.size(), 1u << 20);
  if (image.size() != 1u << 20) return {};
  auto filled = [&](size_t offset, size_t length, char byte) {
    return image.substr(offset, length) == std::string(length, byte);
  };
  auto empty = [&](size_t offset, size_t length) { return filled(offset, length, 0); };
  std::vector<bool> present;
  const struct {
    size_t offset, length;
    char byte;
  } writes[] = {{8192, 4096, 17}, {12288, 4096, 34}, {20000, 100, 51}};
  for (const auto& w : writes) {
    // Each write's area must hold either its whole pattern or only zeros; any mix fails here.
    EXPECT_TRUE(filled(w.offset, w.length, w.byte) || empty(w.offset, w.length));
    present.push_back(filled(w.offset, w.length, w.byte));
  }
  return present;
}

TEST_F(HookDriverTest, WithoutSettingsNothingIsCountedOrPrinted) {
  DriverRun r = run({}, kOps);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // With no hook settings, the driver counts no events.
  EXPECT_EQ(r.out, "ordinals 0\n");
  EXPECT_EQ(writes_present(r.image), (std::vector<bool>{true, true, true}));
}

TEST_F(HookDriverTest, TraceOnlyForExactlyOne) {
  DriverRun r = run({"KORVEN_TEST_V4_TRACE_IO=1"}, kOps);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, trace_lines(6));
  EXPECT_EQ(r.out, "ordinals 6\n");
  EXPECT_EQ(writes_present(r.image), (std::vector<bool>{true, true, true}));

  // Any trace value other than exactly "1" prints no trace, and again no events are counted.
  for (const char* value : {"true", "01", "1 ", ""}) {
    DriverRun quiet = run({std::string("KORVEN_TEST_V4_TRACE_IO=") + value}, kOps);
    EXPECT_EQ(quiet.exit_code, 0) << value;
    EXPECT_EQ(quiet.err, "") << value;
    EXPECT_EQ(quiet.out, "ordinals 0\n") << value;
  }
}

TEST_F(HookDriverTest, CrashPoints) {
  struct Case {
    const char* crash_at;
    int exit_code;
    int trace_count;            // lines printed before the process ended
    std::vector<bool> present;  // writes 1, 2 and 4 on the image
  };
  // before:N ends the process before event N's I/O, and after:N ends it just after, both with exit
  // 86 and N trace lines. So before:2 keeps only write 1, while after:2 keeps writes 1 and 2. A
  // crash at either side of the sync (event 3) leaves the same writes.
  const Case cases[] = {
      {"before:1", 86, 1, {false, false, false}},
      {"before:2", 86, 2, {true, false, false}},
      {"after:2", 86, 2, {true, true, false}},
      {"before:0004", 86, 4, {true, true, false}},
      {"after:4", 86, 4, {true, true, true}},
      {"before:3", 86, 3, {true, true, false}},  // at a sync
      {"after:3", 86, 3, {true, true, false}},
      {"after:6", 86, 6, {true, true, true}},
      {"before:7", 0, 6, {true, true, true}},  // never reached
  };
  for (const Case& c : cases) {
    DriverRun r = run(
        {std::string("KORVEN_TEST_V4_CRASH_AT=") + c.crash_at, "KORVEN_TEST_V4_TRACE_IO=1"}, kOps);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.crash_at;
    EXPECT_EQ(r.err, trace_lines(c.trace_count)) << c.crash_at;
    // The ordinals line is printed only when the driver runs to its end.
    EXPECT_EQ(r.out, c.exit_code == 0 ? "ordinals 6\n" : "") << c.crash_at;
    EXPECT_EQ(writes_present(r.image), c.present) << c.crash_at;
  }
}

TEST_F(HookDriverTest, CrashPointWithoutTracePrintsNothing) {
  DriverRun r = run({"KORVEN_TEST_V4_CRASH_AT=after:1"}, kOps);
  EXPECT_EQ(r.exit_code, 86);
  EXPECT_EQ(r.err, "");
  // The crash still fires at event 1 without tracing: write 1 is present and the others are not.
  EXPECT_EQ(writes_present(r.image), (std::vector<bool>{true, false, false}));
}

// A bad setting is parsed again at every event, so every hooked write and sync fails before
// its I/O, and none is counted.
TEST_F(HookDriverTest, InvalidSettingFailsEveryEventBeforeIo) {
  const struct {
    const char* value;
    const char* message;
  } cases[] = {{"before:0", "invalid v4 crash-test index"},
               {"during:3", "invalid v4 crash-test point"}};
  for (const auto& c : cases) {
    DriverRun r =
        run({std::string("KORVEN_TEST_V4_CRASH_AT=") + c.value, "KORVEN_TEST_V4_TRACE_IO=1"}, kOps);
    EXPECT_EQ(r.exit_code, 1) << c.value;
    std::string expected;
    // One failure line for each of the six events: the driver reports each failure and goes on to
    // the next event.
    for (size_t i = 0; i < kOps.size(); ++i) expected += std::string("failed: ") + c.message + "\n";
    EXPECT_EQ(r.err, expected) << c.value;
    EXPECT_EQ(r.out, "ordinals 0\n") << c.value;
    // No write reached the image, so each refusal came before its I/O.
    EXPECT_EQ(writes_present(r.image), (std::vector<bool>{false, false, false})) << c.value;
  }
}

}  // namespace
}  // namespace korven
