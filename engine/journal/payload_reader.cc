/*
 * Decodes journal payload fields through a PayloadReader cursor. Every read first calls
 * require_payload_bytes, then decodes little-endian bytes at position and advances it, so a short
 * payload throws before the cursor moves. Record parsers call these in field order and finish with
 * expect_payload_end, which refuses trailing bytes.
 */
#include "engine/journal/payload_reader.h"

#include "common/le.h"
#include "engine/error.h"
#include "engine/state/path_rules.h"

namespace korven {

void require_payload_bytes(const PayloadReader& reader, uint64_t count) {
  // This compares the unread count with count instead of forming position + count, so a huge count
  // cannot wrap. Position never passes the size, because reads advance only after this check.
  if (reader.payload.size() - reader.position < count) {
    throw Error("truncated journal payload", ErrorCode::corrupt);
  }
}

void expect_payload_end(const PayloadReader& reader) {
  if (reader.position != reader.payload.size()) {
    throw Error("invalid journal payload length", ErrorCode::corrupt);
  }
}

uint8_t read_payload_u8(PayloadReader& reader) {
  require_payload_bytes(reader, 1);
  return get_u8(reader.payload.data(), reader.position++);
}

uint32_t read_payload_u32(PayloadReader& reader) {
  require_payload_bytes(reader, 4);
  const uint32_t value = get_u32(reader.payload.data(), reader.position);
  reader.position += 4;
  return value;
}

uint64_t read_payload_u64(PayloadReader& reader) {
  require_payload_bytes(reader, 8);
  const uint64_t value = get_u64(reader.payload.data(), reader.position);
  reader.position += 8;
  return value;
}

std::string read_journal_path(PayloadReader& reader, bool v6) {
  require_payload_bytes(reader, 2);
  const uint16_t length = get_u16(reader.payload.data(), reader.position);
  reader.position += 2;
  require_payload_bytes(reader, length);
  const auto first = reader.payload.begin() + static_cast<ptrdiff_t>(reader.position);
  std::string path(first, first + length);
  reader.position += length;
  if (v6) {
    validate_v6_path(path);
  } else {
    validate_file_name(path);
  }
  return path;
}

}  // namespace korven
