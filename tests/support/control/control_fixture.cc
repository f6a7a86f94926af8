#include "tests/support/control/control_fixture.h"

#include <cstdlib>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include "common/utf.h"
#include "platform/system_directory.h"
#include "tests/support/win32/posix_env.h"
#else
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/module_file.h"

namespace korven::test {

namespace {

std::filesystem::path fs_path(const std::string& host_path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(host_path.c_str()));
}

}  // namespace

void ControlTest::SetUp() {
  std::filesystem::create_directories(fs_path(module_host()));
  platform::set_module_file_for_testing(dir_.win("module/korven-gui-native.dll"));
  link_fake(module_host("korvenctl.exe"));
  link_fake(module_host("korven-mount.exe"));
  std::filesystem::create_directories(fs_path(powershell_host()).parent_path());
  link_fake(powershell_host());
#ifdef KORVEN_WATCH
  // The Linux build starts every child under its watcher, which it looks for beside the module.
  std::filesystem::create_symlink(KORVEN_WATCH, module_host("korven-watch"));
#endif
}

void ControlTest::TearDown() {
  for (const char* name : {"KORVEN_FAKE_KORVENCTL", "KORVEN_FAKE_KORVEN_MOUNT",
                           "KORVEN_FAKE_POWERSHELL", "KORVEN_FAKE_TEST_PROGRAM"}) {
    unsetenv(name);
  }
  platform::set_module_file_for_testing(std::nullopt);
  platform::set_clock_speed_for_testing(1);
  platform::set_token_elevation_for_testing(std::nullopt);
}

void ControlTest::set_script(const std::string& program, const std::string& actions) {
  setenv(("KORVEN_FAKE_" + program).c_str(), actions.c_str(), 1);
#ifndef _WIN32
  // The mount program outlives its watcher and ends with this program instead.
  setenv("KORVEN_FAKE_TEST_PROGRAM", std::to_string(::getpid()).c_str(), 1);
#endif
}

std::string ControlTest::module_host(const std::string& name) const {
  return name.empty() ? dir_.host("module") : dir_.host("module/" + name);
}

#ifdef _WIN32

// The system folder is the prefix's own, shared by every test of that prefix: the fake takes
// the place of what is there.
std::string ControlTest::powershell_host() const {
  char16_t buffer[MAX_PATH + 1] = {};
  const size_t length = platform::system_directory(buffer, MAX_PATH + 1);
  return utf16_to_utf8(std::u16string(buffer, length)) +
         "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

// A copy: the build names the fake by its host path, which Wine shows under drive Z:.
void ControlTest::link_fake(const std::string& host_path) const {
  const std::u16string from = z_path(std::string("Z:") + KORVEN_FAKE_SIBLING);
  const std::u16string to = z_path(host_path);
  if (!CopyFileW(reinterpret_cast<const wchar_t*>(from.c_str()),
                 reinterpret_cast<const wchar_t*>(to.c_str()), FALSE)) {
    ADD_FAILURE() << "cannot copy the fake sibling program to " << host_path << ": "
                  << GetLastError();
  }
}

#else

std::string ControlTest::powershell_host() const {
  return dir_.host_root() + "/Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
}

void ControlTest::link_fake(const std::string& host_path) const {
  std::filesystem::create_symlink(KORVEN_FAKE_SIBLING, host_path);
}

#endif

void ControlTest::fast_clock(uint32_t speed) {
  platform::set_clock_speed_for_testing(speed);
}

std::string read_file_or_empty(const std::string& host_path) {
  if (!host_exists(host_path)) return {};
  return read_host_file(host_path);
}

}  // namespace korven::test
