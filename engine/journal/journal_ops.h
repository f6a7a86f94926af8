#ifndef KORVEN_ENGINE_JOURNAL_JOURNAL_OPS_H_
#define KORVEN_ENGINE_JOURNAL_JOURNAL_OPS_H_

// The journal: every metadata change is one record, framed, written to every member and
// scanned back at open. This folder frames and scans records, writes and reads their
// payloads, and applies them, with the same code for a live change and for replay.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/le.h"
#include "engine/layout/format_layout.h"
#include "engine/state/pool_records.h"

namespace korven {

// The payloads of journal records. A payload is the operation code, then the operation's
// fields with nothing behind the last: integers little-endian, paths as a u16 byte count and
// their UTF-8 bytes, times as FILETIME values. This file writes them; the application in
// PoolState::apply_journal_record reads and checks them.
//
//   1 create        path; member (1); v6: kind (1), attributes (4), creation time (8)
//   2 write  v1,v2  path; file offset (8); physical offset (8); length (4)
//            v3     path; file offset (8); total (4); count (1); count x extent
//            v4,v5  path; file offset (8); total (4); new size (8); count (1); count x extent
//            v6     as v4, then root count (1); count x root entry; modification time (8)
//   3 truncate      path; new size (8); v6: time (8)
//   4 remove        path; v6: time (8)
//   5 rename        old path; new path; v6: time (8)
//   6 set_metadata  v6: file ID (8); attributes (4); creation, access, write, change time (8 each)
//   7 overwrite     v6: path; attributes (4); time (8)
//   8 replace       v6: source path; target path; source ID (8); target ID (8); time (8)
//
// An extent is member (1), physical offset (8), length (4); a root entry is member (1),
// group (8), page (1), page CRC (8).
enum class JournalOp : uint8_t {
  create = 1,
  write = 2,
  truncate = 3,
  remove = 4,
  rename = 5,
  set_metadata = 6,
  overwrite = 7,
  replace = 8,
};

// set_metadata attributes that keep the current ones.
inline constexpr uint32_t kKeepAttributes = 0xFFFFFFFF;

inline void append_payload_u8(std::vector<uint8_t>& payload, uint8_t value) {
  payload.push_back(value);
}
inline void append_payload_u32(std::vector<uint8_t>& payload, uint32_t value) {
  payload.resize(payload.size() + 4);
  put_u32(payload.data(), payload.size() - 4, value);
}
inline void append_payload_u64(std::vector<uint8_t>& payload, uint64_t value) {
  payload.resize(payload.size() + 8);
  put_u64(payload.data(), payload.size() - 8, value);
}

// The new live root of one checksum group, as a v6 write record carries it.
struct ChecksumRootEntry {
  uint8_t member = 0;
  uint64_t group = 0;
  uint8_t page = 0;
  uint64_t page_crc = 0;
};

// The fields of a v4 to v6 write record.
struct CopyOnWriteRecord {
  std::string_view path;
  uint64_t file_offset = 0;
  uint32_t total_length = 0;
  uint64_t new_size = 0;
  std::vector<Extent> extents;           // in file order; logical offsets are not stored
  std::vector<ChecksumRootEntry> roots;  // v6
  uint64_t time = 0;                     // v6
};

// Payload builders. `layout` decides the version-dependent fields; v6-only fields are left out
// for other versions. Paths are written as they are given (no validation beyond the field's
// 1024-byte limit, Error invalid_path "file path too long").
// Requires: counts stored in one byte (extents, roots) are at most 255.
std::vector<uint8_t> create_payload(const FormatLayout& layout, std::string_view path,
                                    uint8_t member, uint8_t kind, uint32_t attributes,
                                    uint64_t time);
std::vector<uint8_t> truncate_payload(const FormatLayout& layout, std::string_view path,
                                      uint64_t size, uint64_t time);
std::vector<uint8_t> remove_payload(const FormatLayout& layout, std::string_view path,
                                    uint64_t time);
std::vector<uint8_t> rename_payload(const FormatLayout& layout, std::string_view old_path,
                                    std::string_view new_path, uint64_t time);
std::vector<uint8_t> set_metadata_payload(uint64_t file_id, uint32_t attributes,
                                          uint64_t creation_time, uint64_t last_access_time,
                                          uint64_t last_write_time, uint64_t change_time);
std::vector<uint8_t> overwrite_payload(std::string_view path, uint32_t attributes, uint64_t time);
std::vector<uint8_t> replace_payload(std::string_view source, std::string_view target,
                                     uint64_t source_id, uint64_t target_id, uint64_t time);
// v1 and v2: one run at `physical` of the file's placement member.
std::vector<uint8_t> write_payload_v1(std::string_view path, uint64_t file_offset,
                                      uint64_t physical, uint32_t length);
// v3: runs at the members' data tails.
std::vector<uint8_t> write_payload_v3(std::string_view path, uint64_t file_offset,
                                      uint32_t total_length, const std::vector<Extent>& extents);
// v4 to v6.
std::vector<uint8_t> write_payload_cow(const FormatLayout& layout, const CopyOnWriteRecord& record);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_JOURNAL_OPS_H_
