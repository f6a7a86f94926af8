#ifndef KORVEN_ENGINE_JOURNAL_PAYLOAD_READER_H_
#define KORVEN_ENGINE_JOURNAL_PAYLOAD_READER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korven {

// A bounds-checked cursor over a journal or checkpoint payload. Payloads are never trusted:
// every read first makes sure its bytes are there.
struct PayloadReader {
  explicit PayloadReader(const std::vector<uint8_t>& payload) : payload(payload) {}

  const std::vector<uint8_t>& payload;  // not owned; must outlive the reader
  uint64_t position = 0;                // offset of the next unread byte
};

// Throws Error corrupt "truncated journal payload" unless at least `count` bytes are unread.
void require_payload_bytes(const PayloadReader& reader, uint64_t count);

// Throws Error corrupt "invalid journal payload length" unless every byte has been read.
void expect_payload_end(const PayloadReader& reader);

// Fixed-width little-endian reads: each requires its bytes, returns them and moves past them.
uint8_t read_payload_u8(PayloadReader& reader);
uint32_t read_payload_u32(PayloadReader& reader);
uint64_t read_payload_u64(PayloadReader& reader);

// Reads a path field (u16 byte count, then the bytes) and returns its text after checking it
// as a v6 path when `v6` is set, else as a v1 to v5 file name. A field of length 0 yields the
// empty text, which both rule sets refuse.
// Throws "truncated journal payload" (corrupt) or the path rules' invalid_path error.
std::string read_journal_path(PayloadReader& reader, bool v6);

}  // namespace korven

#endif  // KORVEN_ENGINE_JOURNAL_PAYLOAD_READER_H_
