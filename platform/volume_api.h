#ifndef KORVEN_PLATFORM_VOLUME_API_H_
#define KORVEN_PLATFORM_VOLUME_API_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

// The Windows calls that name volumes and physical drives, over the machine's volumes (on the
// Linux stand-in, those linux/volume_table.h describes): volume enumeration, mount paths, the
// volume of a path, drive types, volume information, free space, the device-name list and the
// Windows directory. They keep the Windows contracts: strings go into caller buffers of a stated
// number of UTF-16 units and are NUL-terminated; a failed call returns false (or 0) and sets the
// thread's last Windows error.
//
// Mount paths come from the mount table and the drive table: a drive letter whose folder lies
// on a volume is that volume's "X:\", and a folder where a volume's whole file system is
// mounted is its "X:\folder\" when the drive table names it. Paths may also be volume GUID
// paths ("\\?\Volume{GUID}\").
namespace korven::platform {

// A search over the volumes (FindFirstVolumeW); the destructor is FindVolumeClose.
class VolumeSearch {
 public:
  struct State;
  VolumeSearch();
  ~VolumeSearch();
  VolumeSearch(VolumeSearch&&) noexcept;
  VolumeSearch& operator=(VolumeSearch&&) noexcept;
  bool valid() const { return state_ != nullptr; }

 private:
  friend VolumeSearch find_first_volume(char16_t*, uint32_t);
  friend bool find_next_volume(VolumeSearch&, char16_t*, uint32_t);
  std::unique_ptr<State> state_;
};

// Stores the first volume's GUID path, with its trailing backslash, in `buffer` (`units` long).
// Fails with ERROR_NO_MORE_FILES (18) when there is no volume, ERROR_FILENAME_EXCED_RANGE (206)
// when the buffer is too small, or the error of reading sysfs.
VolumeSearch find_first_volume(char16_t* buffer, uint32_t units);
// The next volume's GUID path; ERROR_NO_MORE_FILES (18) after the last one.
bool find_next_volume(VolumeSearch& search, char16_t* buffer, uint32_t units);

// GetVolumePathNamesForVolumeNameW: the volume's drive roots and folder mount points, each
// NUL-terminated, then one more NUL. `needed` receives the units the whole list needs; when
// that exceeds `units` the call fails with ERROR_MORE_DATA (234). `volume_name` is a GUID path
// with its trailing backslash (else ERROR_INVALID_NAME, 123).
bool get_volume_path_names_for_volume_name(std::u16string_view volume_name, char16_t* buffer,
                                           uint32_t units, uint32_t* needed);

// GetVolumeNameForVolumeMountPointW: the GUID path, with trailing backslash, of the volume
// mounted at `mount_point`, which must end with a backslash (else ERROR_INVALID_PARAMETER, 87)
// and be a drive root, a folder where a volume is mounted or a volume GUID path (else
// ERROR_INVALID_PARAMETER). A drive the table does not know: ERROR_FILE_NOT_FOUND (2); a
// folder on no volume: ERROR_NOT_FOUND (1168); a buffer too small:
// ERROR_FILENAME_EXCED_RANGE (206).
bool get_volume_name_for_volume_mount_point(std::u16string_view mount_point, char16_t* buffer,
                                            uint32_t units);

// GetVolumePathNameW: the mount point that holds `path` (which need not exist): the deepest
// folder of it where a volume is mounted, else its drive root, with a trailing backslash; for a
// volume GUID path, that GUID path. Relative paths are taken against the current directory.
bool get_volume_path_name(std::u16string_view path, char16_t* buffer, uint32_t units);

// GetDriveTypeW values.
inline constexpr uint32_t kDriveUnknown = 0;
inline constexpr uint32_t kDriveNoRootDir = 1;
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;

// GetDriveTypeW of a drive root, mounted folder or volume GUID path (trailing backslash): the
// volume's disk says removable or fixed; a path that leads to no volume is kDriveNoRootDir.
uint32_t get_drive_type(std::u16string_view root_path);

// GetVolumeInformationW, label and file-system name only. A volume whose file system is not
// mounted fails with ERROR_NOT_READY (21); its label is not read, so it is always empty.
bool get_volume_information(std::u16string_view root_path, char16_t* label, uint32_t label_units,
                            char16_t* file_system, uint32_t file_system_units);

// GetDiskFreeSpaceExW of a volume root: bytes free to the caller, total bytes and free bytes.
// A volume whose file system is not mounted fails with ERROR_NOT_READY (21).
bool get_disk_free_space(std::u16string_view root_path, uint64_t* free_to_caller, uint64_t* total,
                         uint64_t* total_free);

// QueryDosDeviceW with no device name: every device name, each NUL-terminated, then one more
// NUL: the drive letters in use ("C:") and "PhysicalDrive" with each disk number. Returns the
// units stored, or 0 with ERROR_INSUFFICIENT_BUFFER (122) when `units` is too small.
uint32_t query_dos_device_names(char16_t* buffer, uint32_t units);

// GetWindowsDirectoryW. The system this stands for lives at the host's "/": its Windows name
// through the drive table, or the GUID path of the volume holding it when no drive covers it.
// Returns the length stored without the NUL; when `units` is too small, the units needed with
// the NUL; 0 with the last error set when neither name exists.
uint32_t get_windows_directory(char16_t* buffer, uint32_t units);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_VOLUME_API_H_
