#ifndef KORVEN_WINDOWS_IMAGE_SCAN_H_
#define KORVEN_WINDOWS_IMAGE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "windows/volume_inventory.h"

namespace korven {

// One v6 member image found by a scan.
struct ImageInfo {
  std::u16string path;     // absolute and lexically normal
  uint64_t bytes = 0;      // the file size
  std::u16string pool_id;  // 32 lower-case hex digits, the 16 bytes in stored order
  uint8_t member_index = 0;
  uint8_t member_count = 0;
  bool encrypted = false;
};

struct ScanResult {
  std::vector<ImageInfo> images;       // sorted by path
  std::vector<std::u16string> errors;  // in the order they arose
  bool truncated = false;              // the entry limit stopped the scan
};

// Lists the v6 member images under `roots` (each a file or a folder; with none, the "Korven"
// folders of default_scan_roots). Folders are listed one level deep, or with `recursive` down
// to `max_depth` levels below the root; links to folders are not followed. At most
// `max_entries` entries are visited over all roots together, each file probed at most once.
// Only the two public header copies of a file are read; nothing is written and no password is
// needed. A root that cannot be reached gives the line "<root>: folder is unavailable" (on the
// Linux stand-in followed by ": " and the reason, when the trust rule refused its drive), a
// folder that cannot be read "<root>: scan error <code>"; a file that cannot be read is passed
// over in silence. Throws only what list_volumes throws (when the default roots are needed) and
// the std::system_error of a path that cannot be made absolute.
ScanResult scan_member_images(const std::vector<std::u16string>& roots, bool recursive,
                              size_t max_entries, size_t max_depth);

// The "Korven" folder at the top of each volume's mount paths (or of its GUID path when it has
// none), in volume order, keeping those that exist as folders, each place once.
std::vector<std::u16string> default_scan_roots(const std::vector<VolumeInfo>& volumes);

// The key under which two spellings of one path compare equal: absolute, lexically normal,
// '\' for '/', ASCII letters in upper case. Throws std::system_error when the path cannot be
// made absolute.
std::u16string scan_path_key(std::u16string_view path);

// The paths a scan has taken, each under its scan_path_key. Windows folds case, so two paths of
// one key are one file there; a host folder of the Linux stand-in may hold several entries whose
// names differ only in case (another user may add one beside the user's own in a shared folder),
// and taking one of them must not hide the others. Paths of one key are told apart by the
// identity (volume and file number) each had when it was taken, kept in memory: a folder of
// every case spelling of one name costs what as many different names cost.
class SeenPaths {
 public:
  // `status` is what file_status answered for `path`. False when an earlier path of the same key
  // was the same file, or when `path` has no identity to compare (its status failed or it does
  // not exist), an earlier path shares its key and nothing exists at `path`; otherwise true, and
  // `path` is remembered.
  bool first_sight(std::u16string_view path, const std::optional<platform::FileStatus>& status);

 private:
  // Per key, the identities (device, file number) of the files taken under it; a key taken
  // without an identity is present with none.
  std::map<std::u16string, std::set<std::pair<uint64_t, uint64_t>>> by_key_;
};

// The state of one scan as files are probed.
class ImageScanner {
 public:
  // Appends an ImageInfo to `result` when `path` names a v6 member image of at least 384 MiB
  // whose header copies (one valid, or two valid and identical) say so. Each file is looked at
  // once, however it is spelt.
  void probe_file(std::u16string_view path);

  SeenPaths visited;
  ScanResult result;
};

// Whether one 4096-byte header copy is an acceptable v6 member header of a file of `file_size`
// bytes; if so fills the header fields of `image` (pool id, slot, count, encryption). The MAC is
// not checked.
bool probe_v6_member_header(const uint8_t* copy, uint64_t file_size, ImageInfo& image);

// The little-endian u64 at `offset` of a header copy.
uint64_t load_u64_at(const uint8_t* copy, size_t offset);

}  // namespace korven

#endif  // KORVEN_WINDOWS_IMAGE_SCAN_H_
