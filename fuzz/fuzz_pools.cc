#include "fuzz/fuzz_pools.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/layout/checksum_format.h"
#include "engine/layout/journal_format.h"
#include "engine/member/member_header_page.h"
#include "engine/space/data_checksum.h"
#include "fuzz/fuzz_input.h"

#include "engine/error.h"
#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/test_keys.h"

namespace korven::fuzz {

test::MemoryPoolSpec small_pool_spec(uint32_t version, bool encrypted) {
  test::MemoryPoolSpec spec;
  spec.layout = layout_for_version(version);
  spec.member_count = version == 6 ? 1 : 2;
  spec.member_size = minimum_manifest_entry_size(version);
  spec.encrypted = encrypted;
  return spec;
}

std::unique_ptr<PoolState> fresh_state(
    const test::MemoryPoolSpec& spec, const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  std::unique_ptr<PoolState> state = test::assemble_memory_pool(spec, disks);
  test::finish_formatted_state(*state);
  return state;
}

test::FormattedPool formatted_pool(const test::MemoryPoolSpec& spec) {
  test::FormattedPool pool = test::make_formatted_pool(spec);
  FileMetadata& root = pool.s().root.metadata;
  root.creation_time = root.last_access_time = root.last_write_time = root.change_time =
      0x01DB000000000000;
  return pool;
}

void populate(Pool& pool, uint32_t version) {
  std::vector<uint8_t> data(3 * 4096 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  std::string folder;
  if (version == 6) {
    pool.create_directory("d");
    folder = "d/";
  }
  pool.create_file(folder + "a");
  pool.write_file(folder + "a", 0, data);
  pool.write_file(folder + "a", 4096, std::span<const uint8_t>(data).first(10));
  pool.create_file("b");
  // Past the first checksum group (512 blocks), so reads cross groups.
  pool.write_file("b", 512 * 4096 - 4000, data);
  pool.truncate_file("b", 512 * 4096 + 5);
  pool.create_file("c");
  pool.rename("c", "e", false);
  if (version == 6) pool.set_metadata(2, 0x20, 11, 12, 13, 14);
}

bool same_metadata(const PoolState& a, const PoolState& b) {
  // Only v6 stores a root and file IDs.
  const bool v6 = a.layout.version == 6;
  return a.files == b.files && a.file_ids == b.file_ids && (!v6 || a.root == b.root) &&
         (!v6 || a.next_file_id == b.next_file_id) && a.data_tails == b.data_tails &&
         a.checksum_roots == b.checksum_roots;
}

PoolImage make_pool_image(uint32_t version, bool encrypted) {
  PoolImage image{small_pool_spec(version, encrypted), {}};
  test::FormattedPool pool = formatted_pool(image.spec);
  image.disks = pool.disks;
  const test::MemoryPoolSpec& spec = image.spec;
  PoolState& state = pool.s();

  std::vector<ManifestEntry> manifest;
  for (size_t i = 0; i < spec.member_count; ++i) {
    ManifestEntry entry;
    entry.member_id.fill(static_cast<uint8_t>(0x10 + i));
    entry.size = spec.member_size;
    manifest.push_back(entry);
  }
  const DerivedKey key = test::fixed_test_key();
  for (size_t i = 0; i < spec.member_count; ++i) {
    MemberHeader header;
    header.pool_id.fill(0x42);
    header.member_id = manifest[i].member_id;
    header.member_index = static_cast<uint8_t>(i);
    header.member_size = spec.member_size;
    header.member_count = static_cast<uint8_t>(spec.member_count);
    header.manifest = manifest;
    if (encrypted) {
      header.encrypted = true;
      header.kdf_salt.fill(0x33);
      header.kdf_iterations = 100000;
    }
    write_member_header(*state.members[i], header, *spec.layout, ByteSpan(key.hmac_key()));
  }
  // A checkpoint of the empty pool (v4 on), then the records and data that follow it.
  if (version >= 4) state.take_checkpoint();
  populate(*pool.pool, version);
  return image;
}

std::vector<std::shared_ptr<test::MemoryDisk>> copy_disks(
    const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  std::vector<std::shared_ptr<test::MemoryDisk>> copies;
  for (const auto& disk : disks) copies.push_back(std::make_shared<test::MemoryDisk>(*disk));
  return copies;
}

std::unique_ptr<PoolState> open_pool_image(
    const test::MemoryPoolSpec& spec, const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  auto state = std::make_unique<PoolState>(*spec.layout);
  std::vector<std::unique_ptr<PoolMember>> members;
  for (const auto& disk : disks) {
    members.push_back(
        std::make_unique<PoolMember>(std::make_unique<test::MemoryDevice>(disk), false));
  }
  if (!spec.encrypted) {
    state->assemble(std::move(members), ByteSpan(), false);
    return state;
  }
  // The encrypted open without its password derivation, which would cost a fuzz run a large
  // part of a second: the members' headers are still read, matched and MAC-checked.
  const DerivedKey key = test::fixed_test_key();
  state->data_tails.assign(members.size(), spec.layout->data_offset);
  state->checksum_roots.assign(members.size(), {});
  state->journal_position = spec.layout->journal_offset;
  state->members.resize(members.size());
  for (auto& member : members) member->read_header(*spec.layout);
  const std::vector<ManifestEntry> manifest = members.front()->header.manifest;
  for (auto& member : members) {
    const MemberHeader& header = member->header;
    if (!header.encrypted || header.member_index >= members.size() ||
        state->members[header.member_index] || header.manifest != manifest) {
      throw Error("members do not match pool manifest", ErrorCode::corrupt);
    }
    member->verify_header_mac(ByteSpan(key.hmac_key()));
    member->attach_cipher(key);
    state->members[header.member_index] = std::move(member);
  }
  state->recover_from_members();
  return state;
}

}  // namespace korven::fuzz

namespace korven::fuzz {
namespace {

struct Region {
  uint64_t start;
  uint64_t length;
};

constexpr uint64_t kJournalPatchLength = 64 * 1024;
constexpr uint64_t kSlotPatchLength = 64 * 1024;
constexpr uint64_t kDataPatchLength = 3 * 1024 * 1024;

Region region_of(uint8_t index, const test::MemoryPoolSpec& spec) {
  switch (index % 12) {
    case 0:
      return {member_header_format::kCopyAOffset, member_header_format::kPageSize};
    case 1:
      return {member_header_format::kCopyBOffset, member_header_format::kPageSize};
    case 2:
    case 3:
      return {journal_half_start(index % 2), kJournalPatchLength};
    case 4:
    case 5:
      return {checkpoint_header_offset(index % 2), kSlotPatchLength};
    case 6:
    case 7:
    case 8:
    case 9:
      if (spec.layout->version == 6) {
        const uint8_t n = static_cast<uint8_t>(index - 6);
        return {v6_checksum_page_offset(spec.member_size, n / 2, n % 2), kChecksumPageSize};
      }
      return {checksum_area_start(spec.layout->version, spec.member_size), 4 * kChecksumPageSize};
    default:
      return {spec.layout->data_offset, kDataPatchLength};
  }
}

// Makes the header copy at `offset` carry its right checksum and, encrypted, its right MAC.
void fix_header(PoolMember& raw, uint64_t offset, const test::MemoryPoolSpec& spec) {
  MemberHeaderPage page;
  raw.read(offset, page.data(), page.size());
  if (spec.encrypted) {
    const DerivedKey key = test::fixed_test_key();
    const auto mac = member_header_mac(page, ByteSpan(key.hmac_key()));
    std::memcpy(page.data() + member_header_format::kMacOffset, mac.data(), mac.size());
  }
  put_u32(page.data(), member_header_format::kChecksumOffset,
          member_header_checksum(page, spec.layout->version));
  raw.write(offset, page.data(), page.size());
}

// Makes the journal block holding `offset` carry its right checksum.
void fix_journal_unit(PoolMember& member, uint64_t offset) {
  std::vector<uint8_t> unit(4096);
  const uint64_t start = offset / unit.size() * unit.size();
  member.read(start, unit.data(), unit.size());
  put_u32(unit.data(), kRecordChecksumOffset, 0);
  put_u32(unit.data(), kRecordChecksumOffset, journal_record_checksum(unit.data(), unit.size()));
  member.write(start, unit.data(), unit.size());
}

// Makes the slot whose page starts at `page_offset` carry its right hashes, its blob length
// kept when it fits the patched region.
void fix_slot(PoolMember& member, uint64_t page_offset) {
  std::vector<uint8_t> page(kCheckpointPageSize);
  member.read(page_offset, page.data(), page.size());
  uint64_t length = get_u64(page.data(), kCheckpointBlobLengthOffset);
  if (length > kSlotPatchLength) length %= kSlotPatchLength;
  std::vector<uint8_t> blob(length);
  member.read(page_offset + page.size(), blob.data(), blob.size());
  put_u64(page.data(), kCheckpointBlobLengthOffset, length);
  put_u64(page.data(), kCheckpointBlobHashOffset, fnv1a_64(blob.data(), blob.size()));
  put_u64(page.data(), kCheckpointPageHashOffset, 0);
  put_u64(page.data(), kCheckpointPageHashOffset, fnv1a_64(page.data(), page.size()));
  member.write(page_offset, page.data(), page.size());
}

}  // namespace

void patch_pool_image(InputReader& in, const test::MemoryPoolSpec& spec,
                      const std::vector<std::shared_ptr<test::MemoryDisk>>& disks) {
  const DerivedKey key = test::fixed_test_key();
  while (!in.empty()) {
    const uint8_t how = in.u8();
    const size_t index = in.u8() % disks.size();
    const uint32_t where = in.u32();
    const std::vector<uint8_t> bytes = in.bytes(in.u8());
    const uint8_t kind = how & 0x1F;
    const Region region = region_of(kind, spec);
    const uint64_t offset = region.start + where % region.length;

    // The member as stored, and (encrypted) as the engine sees it behind the public headers.
    PoolMember raw(std::make_unique<test::MemoryDevice>(disks[index]), false);
    PoolMember plain(std::make_unique<test::MemoryDevice>(disks[index]), false);
    plain.header.member_index = static_cast<uint8_t>(index);
    if (spec.encrypted) {
      plain.header.encrypted = true;
      plain.attach_cipher(key);
    }
    const bool through_cipher =
        spec.encrypted && !(how & 0x40) && offset >= member_header_format::kPublicHeadersEnd;
    PoolMember& target = through_cipher ? plain : raw;
    const uint64_t length = std::min<uint64_t>(bytes.size(), disks[index]->size() - offset);
    if (length > 0) target.write(offset, bytes.data(), length);

    if (!(how & 0x80)) continue;
    PoolMember& fixer =
        spec.encrypted && offset >= member_header_format::kPublicHeadersEnd ? plain : raw;
    switch (kind % 12) {
      case 0:
      case 1:
        fix_header(raw, region.start, spec);
        break;
      case 2:
      case 3:
        fix_journal_unit(fixer, offset);
        break;
      case 4:
      case 5:
        fix_slot(fixer, region.start);
        break;
      default:
        break;
    }
  }
}

}  // namespace korven::fuzz
