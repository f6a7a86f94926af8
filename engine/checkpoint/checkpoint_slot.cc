#include "engine/checkpoint/checkpoint_slot.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/member/pool_member.h"

namespace korven {

std::array<uint8_t, 8> checkpoint_magic(const FormatLayout& layout) {
  std::array<uint8_t, 8> magic = {'K', 'R', 'V', 'C', 'P', '0', '0', '4'};
  if (layout.version == 5 || layout.version == 6) {
    magic[7] = static_cast<uint8_t>('0' + layout.version);
  }
  return magic;
}

namespace {

// The FNV-1a-64 of the page with its own hash field taken as zeros.
uint64_t page_hash(const std::vector<uint8_t>& page) {
  static constexpr uint8_t kZeroField[8] = {};
  const uint64_t after = kCheckpointPageHashOffset + sizeof(kZeroField);
  uint64_t hash = fnv1a_64(page.data(), kCheckpointPageHashOffset);
  hash = fnv1a_64(kZeroField, sizeof(kZeroField), hash);
  return fnv1a_64(page.data() + after, page.size() - after, hash);
}

bool record_fits_slot(uint32_t slot, const CheckpointRecord& record) {
  return record.half <= 1 && record.generation != 0 && record.next_sequence != 0 &&
         slot == checkpoint_slot_of(record.generation) && record.half == slot &&
         record.blob.size() <= kCheckpointMaxBlob;
}

}  // namespace

std::vector<uint8_t> checkpoint_header_page(const CheckpointRecord& record,
                                            const FormatLayout& layout) {
  return checkpoint_header_page(record, layout, fnv1a_64(record.blob.data(), record.blob.size()));
}

std::vector<uint8_t> checkpoint_header_page(const CheckpointRecord& record,
                                            const FormatLayout& layout, uint64_t blob_hash) {
  std::vector<uint8_t> page(kCheckpointPageSize, 0);
  const std::array<uint8_t, 8> magic = checkpoint_magic(layout);
  std::copy(magic.begin(), magic.end(), page.begin() + kCheckpointMagicOffset);
  put_u64(page.data(), kCheckpointGenerationOffset, record.generation);
  put_u64(page.data(), kCheckpointSequenceOffset, record.next_sequence);
  put_u8(page.data(), kCheckpointHalfOffset, record.half);
  put_u64(page.data(), kCheckpointBlobLengthOffset, record.blob.size());
  put_u64(page.data(), kCheckpointBlobHashOffset, blob_hash);
  put_u64(page.data(), kCheckpointPageHashOffset, page_hash(page));
  return page;
}

void write_checkpoint_slot(PoolMember& member, uint32_t slot, const CheckpointRecord& record,
                           const FormatLayout& layout) {
  write_checkpoint_slot(member, slot, record, checkpoint_header_page(record, layout));
}

void write_checkpoint_slot(PoolMember& member, uint32_t slot, const CheckpointRecord& record,
                           const std::vector<uint8_t>& header_page) {
  if (!record_fits_slot(slot, record)) {
    throw Error("v4 checkpoint metadata area is full", ErrorCode::full);
  }
  const uint64_t header = checkpoint_header_offset(slot);

  const std::vector<uint8_t> zero_page(kCheckpointPageSize, 0);
  member.write(header, zero_page.data(), zero_page.size());
  member.sync();

  member.write(header + kCheckpointPageSize, record.blob.data(), record.blob.size());
  member.sync();

  member.write(header, header_page.data(), header_page.size());
  member.sync();
}

CheckpointSlot read_checkpoint_slot(PoolMember& member, uint32_t slot, const FormatLayout& layout) {
  CheckpointSlot result;
  if (slot > 1) return result;
  const uint64_t header = checkpoint_header_offset(slot);

  std::vector<uint8_t> page(kCheckpointPageSize);
  member.read(header, page.data(), page.size());
  const uint8_t* p = page.data();
  const std::array<uint8_t, 8> magic = checkpoint_magic(layout);
  const uint64_t generation = get_u64(p, kCheckpointGenerationOffset);
  const uint64_t next_sequence = get_u64(p, kCheckpointSequenceOffset);
  const uint8_t half = get_u8(p, kCheckpointHalfOffset);
  const uint64_t blob_length = get_u64(p, kCheckpointBlobLengthOffset);
  if (!std::equal(magic.begin(), magic.end(), p + kCheckpointMagicOffset) || half > 1 ||
      generation == 0 || next_sequence == 0 || slot != checkpoint_slot_of(generation) ||
      half != slot || blob_length > kCheckpointMaxBlob ||
      page_hash(page) != get_u64(p, kCheckpointPageHashOffset)) {
    return result;
  }

  std::vector<uint8_t> blob(blob_length);
  member.read(header + kCheckpointPageSize, blob.data(), blob.size());
  if (fnv1a_64(blob.data(), blob.size()) != get_u64(p, kCheckpointBlobHashOffset)) return result;

  result.generation = generation;
  result.next_sequence = next_sequence;
  result.half = half;
  result.blob = std::move(blob);
  result.valid = true;
  return result;
}

}  // namespace korven
