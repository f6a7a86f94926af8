// The one writer of journal payloads; their reader is the application (journal_apply*.cc).
#include "engine/journal/journal_ops.h"
#include "engine/state/path_rules.h"

namespace korven {
namespace {

// Every builder starts here, so byte 0 of each payload is the operation code, which the
// application reads first to tell which fields follow.
std::vector<uint8_t> start(JournalOp op) {
  return {static_cast<uint8_t>(op)};
}

// Each extent takes 13 bytes: member (1), physical offset (8), length (4). No file position is
// written; an extent's place in the file follows from its order, as CopyOnWriteRecord notes.
void append_extent(std::vector<uint8_t>& payload, const Extent& extent) {
  append_payload_u8(payload, extent.member);
  append_payload_u64(payload, extent.physical_offset);
  append_payload_u32(payload, extent.length);
}

}  // namespace

// Versions before 6 end after the member byte; v6 adds 13 bytes. For a one-byte path, a v5 payload
// is 1 + (2 + 1) + 1 = 5 bytes, and a v6 payload is 18.
std::vector<uint8_t> create_payload(const FormatLayout& layout, std::string_view path,
                                    uint8_t member, uint8_t kind, uint32_t attributes,
                                    uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::create);
  append_path_field(payload, path);
  append_payload_u8(payload, member);
  if (layout.version == 6) {
    append_payload_u8(payload, kind);
    append_payload_u32(payload, attributes);
    append_payload_u64(payload, time);
  }
  return payload;
}

// The size is the file's new size. Only v6 appends the time, so the payload is 8 or 16 bytes
// behind the path.
std::vector<uint8_t> truncate_payload(const FormatLayout& layout, std::string_view path,
                                      uint64_t size, uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::truncate);
  append_path_field(payload, path);
  append_payload_u64(payload, size);
  if (layout.version == 6) append_payload_u64(payload, time);
  return payload;
}

std::vector<uint8_t> remove_payload(const FormatLayout& layout, std::string_view path,
                                    uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::remove);
  append_path_field(payload, path);
  if (layout.version == 6) append_payload_u64(payload, time);
  return payload;
}

// Two path fields sit back to back; each carries its own u16 count, which is how the reader finds
// where the new path starts.
std::vector<uint8_t> rename_payload(const FormatLayout& layout, std::string_view old_path,
                                    std::string_view new_path, uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::rename);
  append_path_field(payload, old_path);
  append_path_field(payload, new_path);
  if (layout.version == 6) append_payload_u64(payload, time);
  return payload;
}

// No layout is taken, because these fields are listed for v6 only. Every field has a fixed size,
// so the payload is always 1 + 8 + 4 + 4 × 8 = 45 bytes. kKeepAttributes is passed through like
// any other value, for the application to act on.
std::vector<uint8_t> set_metadata_payload(uint64_t file_id, uint32_t attributes,
                                          uint64_t creation_time, uint64_t last_access_time,
                                          uint64_t last_write_time, uint64_t change_time) {
  std::vector<uint8_t> payload = start(JournalOp::set_metadata);
  append_payload_u64(payload, file_id);
  append_payload_u32(payload, attributes);
  append_payload_u64(payload, creation_time);
  append_payload_u64(payload, last_access_time);
  append_payload_u64(payload, last_write_time);
  append_payload_u64(payload, change_time);
  return payload;
}

// Like set_metadata and replace, this takes no layout and always writes the v6 field set.
std::vector<uint8_t> overwrite_payload(std::string_view path, uint32_t attributes, uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::overwrite);
  append_path_field(payload, path);
  append_payload_u32(payload, attributes);
  append_payload_u64(payload, time);
  return payload;
}

std::vector<uint8_t> replace_payload(std::string_view source, std::string_view target,
                                     uint64_t source_id, uint64_t target_id, uint64_t time) {
  std::vector<uint8_t> payload = start(JournalOp::replace);
  append_path_field(payload, source);
  append_path_field(payload, target);
  append_payload_u64(payload, source_id);
  append_payload_u64(payload, target_id);
  append_payload_u64(payload, time);
  return payload;
}

// A single run with no member byte or extent count: the header says the run lies on the file's
// placement member.
std::vector<uint8_t> write_payload_v1(std::string_view path, uint64_t file_offset,
                                      uint64_t physical, uint32_t length) {
  std::vector<uint8_t> payload = start(JournalOp::write);
  append_path_field(payload, path);
  append_payload_u64(payload, file_offset);
  append_payload_u64(payload, physical);
  append_payload_u32(payload, length);
  return payload;
}

// The count takes one byte, so a caller must pass at most 255 extents. There is no new size, which
// is what separates this form from v4 to v6.
std::vector<uint8_t> write_payload_v3(std::string_view path, uint64_t file_offset,
                                      uint32_t total_length, const std::vector<Extent>& extents) {
  std::vector<uint8_t> payload = start(JournalOp::write);
  append_path_field(payload, path);
  append_payload_u64(payload, file_offset);
  append_payload_u32(payload, total_length);
  append_payload_u8(payload, static_cast<uint8_t>(extents.size()));
  for (const Extent& extent : extents) append_extent(payload, extent);
  return payload;
}

// With two extents and a v5 layout, the payload is 1 + path field + 8 + 4 + 8 + 1 + 2 × 13 bytes.
std::vector<uint8_t> write_payload_cow(const FormatLayout& layout,
                                       const CopyOnWriteRecord& record) {
  std::vector<uint8_t> payload = start(JournalOp::write);
  append_path_field(payload, record.path);
  append_payload_u64(payload, record.file_offset);
  append_payload_u32(payload, record.total_length);
  append_payload_u64(payload, record.new_size);
  append_payload_u8(payload, static_cast<uint8_t>(record.extents.size()));
  for (const Extent& extent : record.extents) append_extent(payload, extent);
  // Each root entry adds 18 bytes, behind a one-byte root count (at most 255), and the v6 time
  // comes last.
  if (layout.version == 6) {
    append_payload_u8(payload, static_cast<uint8_t>(record.roots.size()));
    for (const ChecksumRootEntry& root : record.roots) {
      append_payload_u8(payload, root.member);
      append_payload_u64(payload, root.group);
      append_payload_u8(payload, root.page);
      append_payload_u64(payload, root.page_crc);
    }
    append_payload_u64(payload, record.time);
  }
  return payload;
}

}  // namespace korven
