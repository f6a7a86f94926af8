/*
 * Answers the Windows volume queries from three sources: the volume table, the mount table and the
 * drive mappings. The queries are volume enumeration, mount point to volume name, volume path
 * names, drive type, volume information, free space, device names and the Windows directory. Most
 * calls read the volume table afresh and find the volume a path names through volume_at. They then
 * read the mounts to learn where that volume appears. A failure leaves the last error set and
 * answers false, 0 or an invalid search. A VolumeSearch hands out, one per call, the GUID paths
 * copied when the search began.
 */
#include "platform/volume_api.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/host_root.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/volume_table.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

// Copies `text` and its NUL into `buffer`; `overflow` is the error of a buffer too small.
bool store(std::u16string_view text, char16_t* buffer, uint32_t units, uint32_t overflow) {
  // There must be room for the text and its NUL: a 5-unit text needs `units` of at least 6. A null
  // buffer counts as too small and fails with `overflow`.
  if (buffer == nullptr || text.size() + 1 > units) return fail_with_error(overflow);
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return true;
}

// Only the "\\?\Volume{" prefix is compared, ignoring case. Nothing after it is checked.
bool is_guid_path(std::u16string_view path) {
  constexpr std::u16string_view kPrefix = u"\\\\?\\Volume{";
  if (path.size() < kPrefix.size()) return false;
  return equal_ignore_case(path.substr(0, kPrefix.size()), kPrefix);
}

// Exactly a letter, a colon and a backslash, such as "c:\". Both "C:" and "C:\x" fail.
bool is_drive_root(std::u16string_view path) {
  return path.size() == 3 && path[1] == u':' && path[2] == u'\\' &&
         ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

// The volume at a mount point: a volume GUID path, a drive root or a mounted folder, each with
// its trailing backslash. nullptr with the last error set.
const Volume* volume_at(const VolumeTable& table, std::u16string_view mount_point) {
  // The trailing backslash is required, so "C:" or "C:\mnt" is refused as an invalid parameter.
  if (mount_point.empty() || mount_point.back() != u'\\') {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  // A GUID path is looked up as given, without being made absolute.
  if (is_guid_path(mount_point)) return table.find_guid_path(mount_point);
  std::u16string full = absolute_normal(mount_point);
  std::u16string root = root_name(full);
  // After normalizing, only a path on a drive letter with a root folder is accepted; any other
  // root is refused.
  if (root.size() != 2 || root[1] != u':' || !has_root_directory(full)) {
    set_last_error(kErrorInvalidParameter);
    return nullptr;
  }
  auto host = to_host_path(full);
  if (!host) {
    set_last_error(kErrorFileNotFound);
    return nullptr;
  }
  auto mounts = read_volume_mounts(table);
  if (!mounts) return nullptr;
  // A drive root answers the volume holding its host folder. Any other folder goes through
  // volume_mounted_at.
  if (is_drive_root(full)) return volume_holding(table, *mounts, *host);
  return volume_mounted_at(table, *mounts, *host);
}

using DriveDevices = std::vector<std::pair<std::u16string, std::string>>;

// The drive roots in use, each with the kernel name of the device its folder lies on ("" for
// none), in letter order.
DriveDevices read_drive_devices(const VolumeTable& table, const VolumeMounts& mounts) {
  DriveDevices drives;
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!drive_in_use(letter)) continue;
    std::u16string root{letter, u':', u'\\'};
    auto host = to_host_path(root);
    if (!host) continue;
    const Volume* holder = volume_holding(table, mounts, *host);
    // A drive whose folder no volume holds gets an empty device name.
    drives.emplace_back(std::move(root), holder != nullptr ? holder->device.name : "");
  }
  return drives;
}

// The drives of the call: those the thread's host view holds, found at the call's first need
// of them (every volume's mount paths ask), else found now.
DriveDevices drive_devices(const VolumeTable& table, const VolumeMounts& mounts) {
  // Within one thread's host view, the first call fills the cache and later calls reuse it; the
  // caller gets a copy each time.
  HostView* view = host_view();
  if (view == nullptr) return read_drive_devices(table, mounts);
  if (!view->drive_devices) view->drive_devices = read_drive_devices(table, mounts);
  return *view->drive_devices;
}

std::vector<std::u16string> mount_paths(const VolumeTable& table, const Volume& volume,
                                        const VolumeMounts& mounts) {
  // Drive roots come first, in letter order, then the volume's mount points as Windows paths. A
  // mount point is skipped when it equals, ignoring case, a path already listed.
  std::vector<std::u16string> paths;
  for (auto& [root, device] : drive_devices(table, mounts)) {
    if (device == volume.device.name) paths.push_back(std::move(root));
  }
  for (const MountEntry* mount : volume_mounts(volume, mounts)) {
    auto name = to_windows_path(mount->mount_point);
    if (!name) continue;
    // Each entry ends in a backslash, like the drive roots, so the duplicate test compares like
    // with like.
    if (name->back() != u'\\') name->push_back(u'\\');
    bool known = false;
    for (const std::u16string& path : paths) known |= equal_ignore_case(path, *name);
    if (!known) paths.push_back(std::move(*name));
  }
  return paths;
}

// The first mount of the volume at `root_path`; nullopt, with the last error set, when the
// tables cannot be read, no volume is there, or it is not mounted (ERROR_NOT_READY).
std::optional<MountEntry> first_mount_of(std::u16string_view root_path) {
  auto table = read_volume_table();
  if (!table) return std::nullopt;
  const Volume* volume = volume_at(*table, root_path);
  if (volume == nullptr) return std::nullopt;
  auto mounts = read_volume_mounts(*table);
  if (!mounts) return std::nullopt;
  std::vector<const MountEntry*> found = volume_mounts(*volume, *mounts);
  // The volume exists but has no mount, so the answer is ERROR_NOT_READY rather than a missing
  // volume.
  if (found.empty()) {
    set_last_error(kErrorNotReady);
    return std::nullopt;
  }
  return *found.front();
}

}  // namespace

// `paths` is the GUID paths copied at find_first_volume; `next` is the index of the next one to
// hand out.
struct VolumeSearch::State {
  std::vector<std::u16string> paths;
  size_t next = 0;
};

VolumeSearch::VolumeSearch() = default;
VolumeSearch::~VolumeSearch() = default;
VolumeSearch::VolumeSearch(VolumeSearch&&) noexcept = default;
VolumeSearch& VolumeSearch::operator=(VolumeSearch&&) noexcept = default;

VolumeSearch find_first_volume(char16_t* buffer, uint32_t units) {
  VolumeSearch search;
  auto table = read_volume_table();
  if (!table) return search;
  if (table->volumes.empty()) {
    set_last_error(kErrorNoMoreFiles);
    return search;
  }
  search.state_ = std::make_unique<VolumeSearch::State>();
  for (const Volume& volume : table->volumes) search.state_->paths.push_back(volume.guid_path);
  // The first name is stored through find_next_volume. If the buffer is too small, the state is
  // dropped and the returned search is invalid, with the overflow error set.
  if (!find_next_volume(search, buffer, units)) search.state_.reset();
  return search;
}

bool find_next_volume(VolumeSearch& search, char16_t* buffer, uint32_t units) {
  if (!search.valid()) return fail_with_error(kErrorInvalidHandle);
  VolumeSearch::State& state = *search.state_;
  if (state.next >= state.paths.size()) return fail_with_error(kErrorNoMoreFiles);
  // `next` advances only after a successful copy, so a caller can retry the same name with a
  // larger buffer.
  if (!store(state.paths[state.next], buffer, units, kErrorFilenameExcedRange)) return false;
  ++state.next;
  return true;
}

bool get_volume_path_names_for_volume_name(std::u16string_view volume_name, char16_t* buffer,
                                           uint32_t units, uint32_t* needed) {
  // `needed` is zeroed first, so a failure before the list is built reports 0.
  if (needed != nullptr) *needed = 0;
  if (!is_guid_path(volume_name) || volume_name.back() != u'\\')
    return fail_with_error(kErrorInvalidName);
  auto table = read_volume_table();
  if (!table) return false;
  const Volume* volume = table->find_guid_path(volume_name);
  if (volume == nullptr) return false;
  auto mounts = read_volume_mounts(*table);
  if (!mounts) return false;
  // The list is a multi-string: each path ends with a NUL and one more NUL closes it. For "C:\"
  // and "D:\mnt\" that is 4 + 8 + 1 = 13 units; a volume with no paths yields a single NUL.
  std::u16string list;
  for (const std::u16string& path : mount_paths(*table, *volume, *mounts)) {
    list += path;
    list.push_back(u'\0');
  }
  list.push_back(u'\0');
  // `needed` is set before the size check, so a caller refused with ERROR_MORE_DATA learns the
  // size to retry with.
  if (needed != nullptr) *needed = static_cast<uint32_t>(list.size());
  if (buffer == nullptr || list.size() > units) return fail_with_error(kErrorMoreData);
  list.copy(buffer, list.size());
  return true;
}

bool get_volume_name_for_volume_mount_point(std::u16string_view mount_point, char16_t* buffer,
                                            uint32_t units) {
  auto table = read_volume_table();
  if (!table) return false;
  const Volume* volume = volume_at(*table, mount_point);
  if (volume == nullptr) return false;
  return store(volume->guid_path, buffer, units, kErrorFilenameExcedRange);
}

bool get_volume_path_name(std::u16string_view path, char16_t* buffer, uint32_t units) {
  // The name is cut at the first backslash after the 4-unit "\\?\" prefix, and a backslash is put
  // back. "\\?\Volume{x}\dir\f" gives "\\?\Volume{x}\"; with no later backslash, the whole path is
  // kept.
  if (is_guid_path(path)) {
    size_t end = path.find(u'\\', 4);
    std::u16string name(path.substr(0, end));
    name.push_back(u'\\');
    return store(name, buffer, units, kErrorFilenameExcedRange);
  }
  std::u16string full = absolute_normal(path);
  std::u16string root = root_name(full);
  if (root.size() != 2 || root[1] != u':' || !has_root_directory(full)) {
    return fail_with_error(kErrorInvalidName);
  }
  // The answer starts as the drive root. If the drive's host folder or the mount table cannot be
  // read, it stays the drive root.
  std::u16string best = root + u"\\";
  auto drive_host = to_host_path(best);
  auto mounts = read_mount_table();
  if (drive_host && mounts) {
    // Each folder along the path below the drive's own folder that is a mount point.
    std::u16string prefix = best;
    // The walk runs over the names after "C:\", one folder per step, from outermost to innermost.
    std::u16string_view rest = std::u16string_view(full).substr(3);
    while (!rest.empty()) {
      size_t end = rest.find(u'\\');
      if (end == std::u16string_view::npos) end = rest.size();
      prefix.append(rest.substr(0, end));
      prefix.push_back(u'\\');
      rest.remove_prefix(end == rest.size() ? end : end + 1);
      auto host = to_host_path(prefix);
      // The walk stops at the first prefix with no host path; deeper folders are not tried.
      if (!host) break;
      for (const MountEntry& mount : *mounts) {
        // The two within tests in both directions match a mount point at the prefix's own host
        // folder. The third test skips mounts that hold the drive's own folder. Later, deeper
        // matches overwrite `best`: for C:\a\b\f with a mount at C:\a's folder, the answer is
        // "C:\a\".
        if (host_path_within(*host, mount.mount_point) &&
            host_path_within(mount.mount_point, *host) &&
            !host_path_within(*drive_host, mount.mount_point)) {
          best = prefix;
        }
      }
    }
  }
  return store(best, buffer, units, kErrorFilenameExcedRange);
}

uint32_t get_drive_type(std::u16string_view root_path) {
  auto table = read_volume_table();
  if (!table) return kDriveNoRootDir;
  const Volume* volume = volume_at(*table, root_path);
  if (volume == nullptr) return kDriveNoRootDir;
  // Every failure reports DRIVE_NO_ROOT_DIR; a found volume is only ever removable or fixed.
  return volume->device.removable ? kDriveRemovable : kDriveFixed;
}

bool get_volume_information(std::u16string_view root_path, char16_t* label, uint32_t label_units,
                            char16_t* file_system, uint32_t file_system_units) {
  const std::optional<MountEntry> mount = first_mount_of(root_path);
  if (!mount) return false;
  // The file system name comes from the first mount's type. The label is always given as empty
  // text.
  auto type = try_utf8_to_utf16(mount->fs_type);
  if (!type) return fail_with_error(kErrorInvalidName);
  if (label != nullptr && !store(u"", label, label_units, kErrorInsufficientBuffer)) return false;
  if (file_system != nullptr &&
      !store(*type, file_system, file_system_units, kErrorInsufficientBuffer)) {
    return false;
  }
  return true;
}

bool get_disk_free_space(std::u16string_view root_path, uint64_t* free_to_caller, uint64_t* total,
                         uint64_t* total_free) {
  std::string folder;
  // A GUID path is measured at its volume's first mount point, and any other path at its host
  // folder.
  if (is_guid_path(root_path)) {
    const std::optional<MountEntry> mount = first_mount_of(root_path);
    if (!mount) return false;
    folder = mount->mount_point;
  } else {
    auto host = to_host_path(root_path);
    if (!host) return false;
    folder = *host;
  }
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  // The fragment size is the unit, falling back to the block size when it is 0. For example, 1000
  // available blocks of 4096 bytes give 4096000 bytes free to the caller.
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (free_to_caller != nullptr) *free_to_caller = static_cast<uint64_t>(vfs.f_bavail) * unit;
  if (total != nullptr) *total = static_cast<uint64_t>(vfs.f_blocks) * unit;
  if (total_free != nullptr) *total_free = static_cast<uint64_t>(vfs.f_bfree) * unit;
  return true;
}

uint32_t query_dos_device_names(char16_t* buffer, uint32_t units) {
  auto devices = read_device_table();
  if (!devices) return 0;
  std::u16string list;
  // Letters in use come out as "A:" to "Z:", then "PhysicalDrive0" up to one less than the number
  // of disks. The list ends with a double NUL, and the count returned includes that last NUL.
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!drive_in_use(letter)) continue;
    list.push_back(letter);
    list += u":";
    list.push_back(u'\0');
  }
  for (size_t n = 0; n < devices->disks.size(); ++n) {
    list += u"PhysicalDrive" + utf8_to_utf16(std::to_string(n));
    list.push_back(u'\0');
  }
  list.push_back(u'\0');
  if (buffer == nullptr || list.size() > units) {
    set_last_error(kErrorInsufficientBuffer);
    return 0;
  }
  list.copy(buffer, list.size());
  return static_cast<uint32_t>(list.size());
}

uint32_t get_windows_directory(char16_t* buffer, uint32_t units) {
  std::u16string name;
  // The Windows form of the host's "/" is preferred; failing that, the GUID path of the volume
  // holding "/".
  if (auto windows = to_windows_path("/")) {
    name = std::move(*windows);
  } else {
    auto table = read_volume_table();
    if (!table) return 0;
    const Volume* volume = volume_holding(*table, "/");
    if (volume == nullptr) return 0;
    name = volume->guid_path;
  }
  // When the buffer is too small, the size needed, NUL included, is returned. On success the
  // length without the NUL is returned: for "Z:\" that is 3, and 4 when it does not fit.
  if (buffer == nullptr || name.size() + 1 > units) return static_cast<uint32_t>(name.size() + 1);
  name.copy(buffer, name.size());
  buffer[name.size()] = u'\0';
  return static_cast<uint32_t>(name.size());
}

}  // namespace korven::platform
