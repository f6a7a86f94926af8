/*
 * Turns a payload into the stored form of a journal record and computes the checksum that both
 * framing and the scan use. The record is a header (magic, length, sequence, checksum) followed by
 * the payload; v1 stores exactly the length, and later versions pad with zeros to one block. The
 * checksum is FNV-1a over the stored bytes, with the checksum field hashed as zeros. For the zero
 * fill, a power of the prime stands in for hashing it byte by byte.
 */
#include "engine/journal/journal_record.h"

#include <algorithm>
#include <stdexcept>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/layout/journal_format.h"

namespace korven {
namespace {

// The 32-bit FNV prime; multiplying by it once is the effect of hashing one zero byte.
constexpr uint32_t kFnv32Prime = 16777619u;

// prime^count modulo 2^32.
uint32_t fnv_prime_power(size_t count) {
  // Square and multiply on the bits of count, wrapping modulo 2^32. For count = 3: bit 1 gives
  // result = p and base = p², then the next bit 1 gives result = p³.
  uint32_t result = 1;
  uint32_t base = kFnv32Prime;
  for (; count != 0; count >>= 1) {
    if (count & 1) result *= base;
    base *= base;
  }
  return result;
}

}  // namespace

std::vector<uint8_t> frame_journal_record(uint64_t sequence, const std::vector<uint8_t>& payload,
                                          const FormatLayout& layout) {
  if (payload.size() > kMaxRecordPayload) throw std::length_error("journal record too large");
  const uint64_t length = kRecordHeaderSize + payload.size();
  uint64_t stored_size = length;
  // The length field stays the unpadded length in every version; only the stored size grows to one
  // block.
  if (layout.version != 1) {
    if (length > layout.block_size) {
      throw Error("metadata record exceeds block size", ErrorCode::full);
    }
    stored_size = layout.block_size;
  }
  // The buffer starts zeroed, so the fill and the checksum field are zero before the checksum is
  // taken.
  std::vector<uint8_t> record(stored_size, 0);
  for (size_t i = 0; i < layout.journal_magic.size(); ++i) {
    record[kRecordMagicOffset + i] = layout.journal_magic[i];
  }
  put_u32(record.data(), kRecordLengthOffset, static_cast<uint32_t>(length));
  put_u64(record.data(), kRecordSequenceOffset, sequence);
  std::copy(payload.begin(), payload.end(), record.begin() + kRecordHeaderSize);
  put_u32(record.data(), kRecordChecksumOffset,
          journal_record_checksum_zero_filled(record.data(), length, record.size()));
  return record;
}

uint32_t journal_record_checksum(const uint8_t* record, size_t size) {
  static constexpr uint8_t kZeroField[4] = {0, 0, 0, 0};
  // Hashing the checksum field as zeros gives the same value whether or not the field has been
  // filled in, so the scan can check a record in place.
  uint32_t hash = fnv1a_32(record, kRecordChecksumOffset);
  hash = fnv1a_32(kZeroField, sizeof(kZeroField), hash);
  return fnv1a_32(record + kRecordHeaderSize, size - kRecordHeaderSize, hash);
}

uint32_t journal_record_checksum_zero_filled(const uint8_t* record, size_t length,
                                             size_t stored_size) {
  // FNV-1a of a zero byte is one multiplication by the prime, so the fill costs one power.
  return journal_record_checksum(record, length) * fnv_prime_power(stored_size - length);
}

}  // namespace korven
