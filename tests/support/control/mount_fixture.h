#ifndef KORVEN_TESTS_SUPPORT_CONTROL_MOUNT_FIXTURE_H_
#define KORVEN_TESTS_SUPPORT_CONTROL_MOUNT_FIXTURE_H_

#include <string>
#include <vector>

#include "config/mount_config.h"
#include "crypto/secure_string.h"
#include "platform/handle.h"
#include "tests/support/control/control_fixture.h"

namespace korven::test {

// A control test with a drive table (Z: is the host's "/", so the temporary folder keeps its
// Z: names), v6 member images and a mount config file "pool.json" for drive X. On Windows the
// drive table is the Wine prefix's own (skipped elsewhere): drives a test makes go at its end.
class MountTest : public ControlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates a one-member v6 image `name` of the minimum size (sparse) and returns its path.
  std::u16string make_image(const std::string& name, bool encrypted);

  // Writes `config` as the config file and returns its path.
  std::u16string write_config(const MountConfig& config);

  // The fake mount program's actions for a mount that becomes ready: record to `record`
  // (when given), read the password (when `password`), create the event, make X: present and
  // serve until unmounted.
  std::string serving_mount(bool password, const std::string& record = "");

  // The lines of a record file that start with `kind` + " ", without that prefix.
  std::vector<std::string> recorded(const std::string& record, const std::string& kind);

  // Ends a fake that a test left running, by the process id in its record.
  void kill_recorded(const std::string& record);

  // Links drive `letter` (lower case) of the table to `host_folder`.
  void link_drive(char letter, const std::string& host_folder);

  // Makes the mount driver's folder, "C:\Program Files (x86)\WinFsp\bin", exist.
  void make_driver_folder();

  std::string message_of_mount(const MountConfig& shown, const SecureString* password);

  MountConfig config_;  // plain pool, drive X, name "Pool", one member
  std::u16string config_path_;
  std::string mounted_folder_;  // what X: shows once mounted
  std::vector<std::string> records_to_kill_;
#ifdef _WIN32
  std::vector<char> linked_;   // drives this test made
  std::string driver_folder_;  // made by make_driver_folder, removed at the end
#endif
};

SecureString secure(const std::string& text);

// An inheritable pipe of the test program that no child may get: once the test closes its write
// end, the pipe is broken unless a child holds a copy. Works where a child's own handles cannot be
// told apart from inherited ones (Wine gives each process inheritable pipes of its own).
class InheritanceProbe {
 public:
  InheritanceProbe();
  ~InheritanceProbe();
  InheritanceProbe(const InheritanceProbe&) = delete;
  InheritanceProbe& operator=(const InheritanceProbe&) = delete;

  // Closes the write end and says whether the pipe still has a writer.
  bool reached_a_child();

 private:
  platform::Handle read_ = platform::kInvalidHandle;
  platform::Handle write_ = platform::kInvalidHandle;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_CONTROL_MOUNT_FIXTURE_H_
