/*
 * Refuses a raw member whose disk also holds the Windows directory or any page file, by turning
 * each protected location into a mount point and then a disk number. refuse_boot_disk and
 * refuse_page_file_disk both end in protected_volume_disk_number, which resolves the volume and
 * reuses query_single_disk_extent. A protected volume spread over several disks therefore fails
 * too. refuse_page_file_disks feeds refuse_page_file_disk the strings that read_hklm_multi_sz
 * parses.
 */
#include "windows/system_protection.h"

#include <array>

#include "common/le.h"
#include "common/utf.h"
#include "engine/error.h"
#include "platform/device_io.h"
#include "platform/registry.h"
#include "platform/volume_api.h"
#include "platform/win_error.h"
#include "windows/raw_volume.h"
#include "windows/windows_error.h"

namespace korven {
namespace {

constexpr uint32_t kMaxPath = 260;

[[noreturn]] void page_file_configuration_error() {
  throw Error("cannot inspect Windows page-file configuration", ErrorCode::io);
}

bool is_ascii_letter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

}  // namespace

void refuse_boot_disk(uint32_t member_disk) {
  std::array<char16_t, kMaxPath> windows_dir{};
  const uint32_t length = platform::get_windows_directory(windows_dir.data(), kMaxPath);
  // length counts the units written. 0 means the call failed, and kMaxPath or more means the
  // directory did not fit, so both are refused.
  if (length == 0 || length >= kMaxPath) throw_windows_error("cannot locate Windows directory");
  std::array<char16_t, kMaxPath> volume_path{};
  if (!platform::get_volume_path_name(std::u16string_view(windows_dir.data(), length),
                                      volume_path.data(), kMaxPath)) {
    throw_windows_error("cannot locate Windows system volume");
  }
  if (protected_volume_disk_number(volume_path.data()) == member_disk) {
    throw Error("raw member is on the Windows boot disk", ErrorCode::invalid_argument);
  }
}

void refuse_page_file_disks(uint32_t member_disk) {
  const std::vector<std::u16string> existing =
      read_hklm_multi_sz(platform::kMemoryManagementKey, u"ExistingPageFiles");
  const std::vector<std::u16string> configured =
      read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles");
  for (const std::u16string& entry : existing) refuse_page_file_disk(member_disk, entry, false);
  for (const std::u16string& entry : configured) {
    // With no existing page files listed, a '?' drive in PagingFiles is not skipped; it is no
    // ASCII letter, so unless a later pair resolves the entry, it ends as the io error.
    refuse_page_file_disk(member_disk, entry, !existing.empty());
  }
}

std::vector<std::u16string> read_hklm_multi_sz(std::u16string_view key, std::u16string_view value) {
  uint32_t size = 0;
  // This first call passes no buffer and only learns the value's size in bytes.
  uint32_t status = platform::reg_get_multi_sz(key, value, nullptr, &size);
  if (status == platform::kErrorFileNotFound) return {};
  if (status != platform::kErrorSuccess) page_file_configuration_error();
  // One spare unit past the value, so the last string is terminated whatever was stored.
  size = (size & ~uint32_t{1}) + 2;
  // The buffer is zero-filled, so bytes the second call leaves unwritten read as terminators.
  std::vector<uint8_t> data(size, 0);
  status = platform::reg_get_multi_sz(key, value, data.data(), &size);
  if (status != platform::kErrorSuccess) page_file_configuration_error();
  std::vector<std::u16string> strings;
  std::u16string current;
  for (size_t at = 0; at + 1 < data.size(); at += 2) {
    const char16_t unit = get_u16(data.data(), at);
    if (unit != u'\0') {
      current.push_back(unit);
      continue;
    }
    if (current.empty()) {
      // The list ends at its first empty string. A value that goes on after one (a page file
      // after an empty string) is refused rather than read short: the later page files would
      // go unprotected.
      for (size_t rest = at + 2; rest + 1 < data.size(); rest += 2) {
        if (get_u16(data.data(), rest) != u'\0') page_file_configuration_error();
      }
      break;
    }
    strings.push_back(std::move(current));
    current.clear();
  }
  return strings;
}

void refuse_page_file_disk(uint32_t member_disk, std::u16string_view entry,
                           bool allow_unresolved_drive) {
  if (entry.size() < 3) {
    throw Error("cannot resolve Windows page-file location", ErrorCode::io);
  }
  for (size_t i = 2; i < entry.size(); ++i) {
    if (entry[i - 1] != u':' || entry[i] != u'\\') continue;
    const char16_t drive = entry[i - 2];
    if (allow_unresolved_drive && drive == u'?') return;
    if (!is_ascii_letter(drive)) continue;
    const std::u16string root{drive, u':', u'\\'};
    if (protected_volume_disk_number(root) == member_disk) {
      throw Error("raw member is on a page-file disk", ErrorCode::invalid_argument);
    }
    // Only the first drive resolved in an entry is checked.
    return;
  }
  throw Error("cannot resolve Windows page-file location", ErrorCode::io);
}

uint32_t protected_volume_disk_number(std::u16string_view mount_point) {
  std::array<char16_t, kMaxPath> name{};
  if (!platform::get_volume_name_for_volume_mount_point(mount_point, name.data(), kMaxPath)) {
    throw_windows_error("cannot resolve protected Windows volume");
  }
  std::u16string volume(name.data());
  if (volume.empty() || volume.back() != u'\\') {
    throw Error("invalid protected Windows volume path", ErrorCode::io);
  }
  volume.pop_back();
  // The trailing backslash is dropped so the volume device is opened. It is opened with no data
  // access, only for the extent query.
  platform::DeviceHandle handle =
      platform::open_device(volume, 0, platform::kFileShareRead | platform::kFileShareWrite, 0);
  if (!handle.valid()) throw_windows_error("cannot open protected Windows volume for inspection");
  return query_single_disk_extent(handle).disk_number;
}

}  // namespace korven
