#ifndef KORVEN_ENGINE_STATE_POOL_RECORDS_H_
#define KORVEN_ENGINE_STATE_POOL_RECORDS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korven {

// The plain values an open pool's state holds: namespace entries with their metadata and data
// runs, v6 checksum roots and per-member free space. None of them owns a resource.

inline constexpr uint8_t kKindFile = 0;
inline constexpr uint8_t kKindDirectory = 1;
// `FileMetadata::member` of data that is not tied to one member (v3 on, and the root).
inline constexpr uint8_t kAnyMember = 255;
inline constexpr uint64_t kRootFileId = 1;
inline constexpr uint64_t kFirstEntryFileId = 2;

struct FileMetadata {
  uint64_t size = 0;              // bytes; 0 for a directory
  uint8_t member = 0;             // v1, v2: member holding all the data; else kAnyMember
  uint64_t file_id = 0;           // v6: 1 the root, 2 and up the entries; 0 before v6
  uint8_t kind = kKindFile;       // kKindFile or kKindDirectory (v6 only)
  uint32_t attributes = 0;        // Windows attribute bits within 0xB7; 0x10 on a directory
  uint64_t creation_time = 0;     // FILETIME, v6 only
  uint64_t last_access_time = 0;  // FILETIME, v6 only
  uint64_t last_write_time = 0;   // last data change, or a directory's last child change
  uint64_t change_time = 0;       // last change of data, size, attributes or name

  bool operator==(const FileMetadata&) const = default;
};

// A namespace entry as lookups and listings hand it out: `path` is the full path, or in a
// directory listing the child's name.
struct DirectoryEntry {
  std::string path;
  FileMetadata metadata;

  bool operator==(const DirectoryEntry&) const = default;
};

// One run of file bytes on one member.
struct Extent {
  uint64_t logical_offset = 0;   // within the file
  uint64_t physical_offset = 0;  // on the member, inside its data area
  uint32_t length = 0;           // v4 to v6: occupies length rounded up to the block size
  uint8_t member = 0;

  bool operator==(const Extent&) const = default;
};

// One namespace entry of `PoolState::files`; it begins with the DirectoryEntry fields, so a
// lookup by file ID can hand out the same record for an entry and for the root.
struct FileEntry : DirectoryEntry {
  // v1 to v3: runs in write order; a later run overrides an earlier one where they overlap.
  std::vector<Extent> extents;
  // v4 to v6: runs by logical offset (key == logical_offset), never overlapping.
  std::map<uint64_t, Extent> extent_map;

  bool operator==(const FileEntry&) const = default;
};

// The v6 record of one checksum group of one member (keyed by group number).
struct ChecksumRoot {
  uint8_t page = 0;       // active page: 0 page A, 1 page B
  uint64_t page_crc = 0;  // CRC-64/XZ of the whole active page

  bool operator==(const ChecksumRoot&) const = default;
};

// The free ranges of one member below its data tail (v4 to v6). Both indexes hold the same
// ranges; ranges never overlap or touch; each lies between the data offset and the data tail;
// `total` is the sum of their lengths.
struct FreeSpaceMap {
  std::map<uint64_t, uint64_t> by_offset;             // start -> length
  std::set<std::pair<uint64_t, uint64_t>> by_length;  // (length, start): best fit first
  uint64_t total = 0;

  // Makes [start, start + length) free, merging it with a free range that touches it on
  // either side; a length of 0 changes nothing (free_space.cc).
  // Throws Error corrupt "overlapping free ranges" for a range that overlaps a free one; the
  // map is then unchanged.
  void add(uint64_t start, uint64_t length);
  // Claims [start, start + length) when one free range holds all of it and returns true;
  // returns false, changing nothing, otherwise. A length of 0 returns true.
  bool take(uint64_t start, uint64_t length);

  bool operator==(const FreeSpaceMap&) const = default;
};

// A physical byte run [first, second) on one member.
using ByteRange = std::pair<uint64_t, uint64_t>;

}  // namespace korven

#endif  // KORVEN_ENGINE_STATE_POOL_RECORDS_H_
