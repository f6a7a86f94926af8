#include "tests/support/control/control_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/module_file.h"

namespace korven::test {

void ControlTest::SetUp() {
  std::filesystem::create_directories(module_host());
  platform::set_module_file_for_testing(dir_.win("module/korven-gui-native.dll"));
  link_fake(module_host("korvenctl.exe"));
  link_fake(module_host("korven-mount.exe"));
  std::string powershell = dir_.host_root() + "/Windows/System32/WindowsPowerShell/v1.0";
  std::filesystem::create_directories(powershell);
  link_fake(powershell + "/powershell.exe");
}

void ControlTest::TearDown() {
  for (const char* name :
       {"KORVEN_FAKE_KORVENCTL", "KORVEN_FAKE_KORVEN_MOUNT", "KORVEN_FAKE_POWERSHELL"}) {
    unsetenv(name);
  }
  platform::set_module_file_for_testing(std::nullopt);
  platform::set_clock_speed_for_testing(1);
  platform::set_token_elevation_for_testing(std::nullopt);
}

void ControlTest::set_script(const std::string& program, const std::string& actions) {
  setenv(("KORVEN_FAKE_" + program).c_str(), actions.c_str(), 1);
}

std::string ControlTest::module_host(const std::string& name) const {
  return name.empty() ? dir_.host("module") : dir_.host("module/" + name);
}

void ControlTest::link_fake(const std::string& host_path) const {
  std::filesystem::create_symlink(KORVEN_FAKE_SIBLING, host_path);
}

void ControlTest::fast_clock(uint32_t speed) {
  platform::set_clock_speed_for_testing(speed);
}

std::string read_file_or_empty(const std::string& host_path) {
  if (!host_exists(host_path)) return {};
  return read_host_file(host_path);
}

}  // namespace korven::test
