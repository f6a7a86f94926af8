#include "tests/support/control/mount_fixture.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/win32/wine_drive.h"
#else
#include <signal.h>
#endif

#include <filesystem>
#include <sstream>

#include "config/mount_config_writer.h"
#include "control/mount.h"
#include "engine/layout/format_layout.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_header.h"
#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"
#include "platform/pipe.h"
#include "platform/win_error.h"

namespace korven::test {

void MountTest::SetUp() {
  ControlTest::SetUp();
#ifdef _WIN32
  // The drives are the prefix's own; one a test left behind goes first.
  if (!wine_dosdevices()) GTEST_SKIP() << "drive letters are made only in a Wine prefix";
  unlink_wine_drive(u'X');
#else
  std::filesystem::create_directories(dir_.host_root() + "/dosdevices");
  link_drive('z', "/");
#endif
  mounted_folder_ = dir_.host("mounted");
  std::filesystem::create_directories(mounted_folder_);
  config_.drive = u'X';
  config_.name = u"Pool";
  config_.members = {make_image("plain.img", false)};
  config_.require_encrypted = false;
  config_path_ = write_config(config_);
}

void MountTest::TearDown() {
  for (const std::string& record : records_to_kill_) kill_recorded(record);
#ifdef _WIN32
  for (char letter : linked_) unlink_wine_drive(static_cast<char16_t>(letter));
  unlink_wine_drive(u'X');
  if (!driver_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(driver_folder_).parent_path(), ignored);
  }
#endif
  ControlTest::TearDown();
}

std::u16string MountTest::make_image(const std::string& name, bool encrypted) {
  const std::u16string path = dir_.win(name);
  MemberHeader h;
  for (size_t i = 0; i < h.pool_id.size(); ++i) h.pool_id[i] = static_cast<uint8_t>(0x20 + i);
  for (size_t i = 0; i < h.member_id.size(); ++i) h.member_id[i] = static_cast<uint8_t>(0x40 + i);
  h.member_index = 0;
  h.member_size = minimum_member_size(6);
  h.member_count = 1;
  h.manifest.push_back({h.member_id, h.member_size});
  std::array<uint8_t, 32> header_key{};
  if (encrypted) {
    h.encrypted = true;
    for (size_t i = 0; i < h.kdf_salt.size(); ++i) h.kdf_salt[i] = static_cast<uint8_t>(0xC0 ^ i);
    h.kdf_iterations = 100000;
    header_key.fill(0x5A);
  }
  auto image = std::make_unique<DiskImage>(path, true, false);
  image->set_size(h.member_size);
  PoolMember member(std::move(image), false);
  write_member_header(member, h, layout_v6, encrypted ? ByteSpan(header_key) : ByteSpan());
  return path;
}

std::u16string MountTest::write_config(const MountConfig& config) {
  const std::u16string path = dir_.win("pool.json");
  write_mount_config(config, path);
  return path;
}

std::string MountTest::serving_mount(bool password, const std::string& record) {
  std::string actions;
  if (!record.empty()) {
    actions += "record:" + record + "\n";
    records_to_kill_.push_back(record);
  }
  if (password) actions += "password\n";
  return actions + "event\ndrive:" + mounted_folder_ + "\nserve";
}

std::vector<std::string> MountTest::recorded(const std::string& record, const std::string& kind) {
  std::vector<std::string> out;
  std::istringstream in(read_file_or_empty(record));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(kind + " ")) out.push_back(line.substr(kind.size() + 1));
  }
  return out;
}

#ifdef _WIN32

void MountTest::kill_recorded(const std::string& record) {
  for (const std::string& pid : recorded(record, "pid")) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(pid));
    if (process == nullptr) continue;
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }
}

void MountTest::link_drive(char letter, const std::string& host_folder) {
  ASSERT_TRUE(link_wine_drive(static_cast<char16_t>(letter), z_path(host_folder))) << letter;
  linked_.push_back(letter);
}

// The prefix's own drive C: has the folder; it goes again at the end.
void MountTest::make_driver_folder() {
  driver_folder_ = "C:\\Program Files (x86)\\WinFsp\\bin";
  std::filesystem::create_directories(driver_folder_);
}

#else

void MountTest::kill_recorded(const std::string& record) {
  for (const std::string& pid : recorded(record, "pid")) ::kill(std::stoi(pid), SIGKILL);
}

void MountTest::link_drive(char letter, const std::string& host_folder) {
  std::filesystem::create_symlink(host_folder,
                                  dir_.host_root() + "/dosdevices/" + std::string(1, letter) + ":");
}

void MountTest::make_driver_folder() {
  std::filesystem::create_directories(dir_.host("c/Program Files (x86)/WinFsp/bin"));
  link_drive('c', dir_.host("c"));
}

#endif

std::string MountTest::message_of_mount(const MountConfig& shown, const SecureString* password) {
  try {
    mount_pool(config_path_, shown, password);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<mounted>";
}

SecureString secure(const std::string& text) {
  return SecureString(std::string(text));
}

InheritanceProbe::InheritanceProbe() {
  EXPECT_TRUE(platform::create_pipe(read_, write_, true));
}

InheritanceProbe::~InheritanceProbe() {
  for (platform::Handle h : {read_, write_}) {
    if (platform::handle_is_valid(h)) platform::close_handle(h);
  }
}

bool InheritanceProbe::reached_a_child() {
  if (platform::handle_is_valid(write_)) platform::close_handle(write_);
  write_ = platform::kInvalidHandle;
  uint32_t available = 0;
  return platform::peek_pipe(read_, available) ||
         platform::last_error() != platform::kErrorBrokenPipe;
}

}  // namespace korven::test
