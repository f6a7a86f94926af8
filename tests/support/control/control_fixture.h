#ifndef KORVEN_TESTS_SUPPORT_CONTROL_CONTROL_FIXTURE_H_
#define KORVEN_TESTS_SUPPORT_CONTROL_CONTROL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace korven::test {

// A temporary folder whose "module" folder stands for the folder of the backend module: the
// module's file name is set to "module\korven-gui-native.dll" in it, and the fake sibling program
// is linked there as korvenctl.exe and korven-mount.exe, and as PowerShell in the system
// directory (the host root's; on Windows the system's own, so such tests own their Wine prefix).
// In the Linux build the process watcher, korven-watch, is linked there too.
// The fake's behaviour is set per name with set_script(). Everything set is undone at the end.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the actions of the fake started as `program` ("KORVENCTL", "KORVEN_MOUNT" or
  // "POWERSHELL"), one per line.
  void set_script(const std::string& program, const std::string& actions);

  // The host path of the module folder and of `name` in it.
  std::string module_host(const std::string& name = "") const;

  // The host path of PowerShell in the system directory.
  std::string powershell_host() const;

  // Links (on Windows: copies) the fake sibling program at `host_path`.
  void link_fake(const std::string& host_path) const;

  // Makes the run's clock go `speed` times faster (undone at the end).
  void fast_clock(uint32_t speed = 1000);

  TempDir dir_;
};

// The contents of a host file, or empty when it does not exist.
std::string read_file_or_empty(const std::string& host_path);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_CONTROL_CONTROL_FIXTURE_H_
