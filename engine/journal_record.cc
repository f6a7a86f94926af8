/*
 * Frames a journal record and computes its checksum. frame_journal_record writes magic, length,
 * sequence and payload into a zeroed buffer, which is block-sized for v2 and later. It then stores
 * the checksum that journal_record_checksum derives from the finished buffer.
 */
#include "engine/journal_record.h"

#include <algorithm>
#include <stdexcept>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/journal_format.h"

namespace korven {

std::vector<uint8_t> frame_journal_record(uint64_t sequence, const std::vector<uint8_t>& payload,
                                          const FormatLayout& layout) {
  if (payload.size() > kMaxRecordPayload) throw std::length_error("journal record too large");
  const uint64_t length = kRecordHeaderSize + payload.size();
  uint64_t stored_size = length;
  if (layout.version != 1) {
    // With 4096-byte blocks, payloads up to 4076 bytes fit; 4077 throws full.
    if (length > layout.block_size) {
      throw Error("metadata record exceeds block size", ErrorCode::full);
    }
    stored_size = layout.block_size;
  }
  std::vector<uint8_t> record(stored_size, 0);
  for (size_t i = 0; i < layout.journal_magic.size(); ++i) {
    record[kRecordMagicOffset + i] = layout.journal_magic[i];
  }
  put_u32(record.data(), kRecordLengthOffset, static_cast<uint32_t>(length));
  put_u64(record.data(), kRecordSequenceOffset, sequence);
  std::copy(payload.begin(), payload.end(), record.begin() + kRecordHeaderSize);
  put_u32(record.data(), kRecordChecksumOffset,
          journal_record_checksum(record.data(), record.size()));
  return record;
}

uint32_t journal_record_checksum(const uint8_t* record, size_t size) {
  static constexpr uint8_t kZeroField[4] = {0, 0, 0, 0};
  // The stored checksum field is hashed as four zeros, so a record hashes the same whether its
  // field is filled or not. size must be at least 20.
  uint32_t hash = fnv1a_32(record, kRecordChecksumOffset);
  hash = fnv1a_32(kZeroField, sizeof(kZeroField), hash);
  return fnv1a_32(record + kRecordHeaderSize, size - kRecordHeaderSize, hash);
}

}  // namespace korven
