#ifndef KORVEN_WINDOWS_VOLUME_INVENTORY_H_
#define KORVEN_WINDOWS_VOLUME_INVENTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korven {

// One Windows volume.
struct VolumeInfo {
  std::u16string guid_path;                 // as enumerated, with its trailing backslash
  std::vector<std::u16string> mount_paths;  // drive roots and folder mount points; may be empty
  std::u16string label;                     // empty when unknown
  std::u16string file_system;               // empty when unknown
  uint32_t drive_type = 0;                  // the GetDriveTypeW value
  std::optional<uint64_t> total_bytes;
  std::optional<uint64_t> free_bytes;        // all free bytes, not the caller's quota
  std::optional<uint32_t> disk_number;       // only with exactly one disk extent
  std::optional<uint32_t> partition_number;  // only when non-zero
  uint32_t extent_count = 0;                 // 0 when unknown
  std::u16string query_error;                // empty, or why the volume could not be opened
};

// The volumes, sorted by GUID path (UTF-16 code units, a shorter prefix first). A volume that
// cannot be opened carries the failure's text in `query_error`; what cannot be learnt about a
// volume is simply absent. Throws std::runtime_error "cannot enumerate Windows volumes" when
// the enumeration cannot start and "volume enumeration stopped early" when it breaks off.
std::vector<VolumeInfo> list_volumes();

// Leaves out of `volume` the label, file system name and mount paths that are not valid UTF-16
// (a label may hold a lone surrogate; no document can show it) and, unless the volume already
// carries a failure, names the first such field in `query_error`: "Volume label is not valid
// UTF-16 text", "Volume file system name is not valid UTF-16 text" or "Volume mount path is not
// valid UTF-16 text". list_volumes applies it to every volume.
void drop_text_that_is_not_utf16(VolumeInfo& volume);

}  // namespace korven

#endif  // KORVEN_WINDOWS_VOLUME_INVENTORY_H_
