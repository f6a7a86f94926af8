#include "tests/support/engine/memory_members.h"

#include <gtest/gtest.h>

#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/journal/journal_ops.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"

namespace korven::test {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

}  // namespace

std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

Contents contents(const Pool& pool) {
  Contents shown;
  for (const DirectoryEntry& e : pool.list_entries()) {
    std::vector<uint8_t>& bytes = shown[e.path];
    if (e.metadata.kind == kKindDirectory) {
      bytes = {'/'};
      continue;
    }
    bytes.resize(e.metadata.size);
    pool.read_file(e.path, 0, bytes);
  }
  return shown;
}

void format_memory_members(const MemoryPoolSpec& spec,
                           const std::vector<std::shared_ptr<MemoryDisk>>& disks) {
  auto s = assemble_memory_pool(spec, disks);
  const std::vector<uint8_t> zeros(kBlock, 0);
  for (auto& member : s->members) {
    member->write(journal_half_start(0), zeros.data(), kBlock);
    member->write(journal_half_start(1), zeros.data(), kBlock);
  }
  s->root.metadata.creation_time = 1;
  const CheckpointRecord first{1, 1, 0, build_checkpoint_payload(*s)};
  for (auto& member : s->members) write_checkpoint_slot(*member, 0, first, *spec.layout);
}

MemoryMembers::MemoryMembers(bool encrypted, size_t count, const FormatLayout& layout)
    : spec_{&layout, count, layout.version == 4 ? 512 * kMiB : 384 * kMiB, encrypted},
      disks_(make_pool_disks(spec_)) {
  format_memory_members(spec_, disks_);
}

Pool MemoryMembers::open(const std::function<void()>& before_recovery) {
  devices_.clear();
  auto s = assemble_memory_pool(spec_, disks_, wrap_in_failing_devices(devices_));
  state_ = s.get();
  if (before_recovery) before_recovery();
  s->recover_from_members();
  return Pool(std::move(s));
}

void MemoryMembers::unwrite_block(uint64_t offset) {
  const std::vector<uint8_t> zeros(kBlock, 0);
  for (auto& disk : disks_) disk->poke(offset, zeros.data(), kBlock);
}

std::vector<uint8_t> MemoryMembers::peek(size_t m, uint64_t offset, uint64_t length) const {
  return disks_[m]->peek(offset, length);
}

void MemoryMembers::poke(size_t m, uint64_t offset, const std::vector<uint8_t>& bytes) {
  disks_[m]->poke(offset, bytes.data(), bytes.size());
}

std::string long_path(char dir, char name, size_t bytes) {
  const size_t levels = bytes <= 255 ? 0 : (bytes - 255 + 200) / 201;
  std::string path;
  for (size_t i = 0; i < levels; ++i) path += std::string(200, dir) + "/";
  return path + std::string(bytes - path.size(), name);
}

std::pair<std::string, std::string> rename_spanning(uint64_t sectors) {
  const size_t record = sectors == 1 ? 300 : (sectors - 1) * kSector + 20;
  const size_t fixed = rename_payload(layout_v6, "", "", 0).size();
  const size_t paths = record - kRecordHeaderSize - fixed;
  std::pair<std::string, std::string> names{long_path('a', 'o', paths / 2),
                                            long_path('b', 'n', paths - paths / 2)};
  const size_t length =
      kRecordHeaderSize + rename_payload(layout_v6, names.first, names.second, 0).size();
  EXPECT_TRUE(length > (sectors - 1) * kSector && length <= sectors * kSector) << length;
  return names;
}

void create_parents(Pool& pool, const std::string& path) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    pool.create_directory(path.substr(0, slash));
  }
}

void prepare_rename(Pool& pool, const std::string& from, const std::string& to) {
  create_parents(pool, from);
  create_parents(pool, to);
  pool.create_file(from);
}

std::string place_name(Place place) {
  switch (place) {
    case Place::fresh_half_start:
      return "FreshHalfStart";
    case Place::reused_half_start:
      return "ReusedHalfStart";
    case Place::behind_records:
      return "BehindRecords";
    case Place::behind_records_reused:
      return "BehindRecordsReused";
  }
  return "";
}

bool place_is_reused(Place place) {
  return place == Place::reused_half_start || place == Place::behind_records_reused;
}

void commit_earlier_use(Pool& pool, const FormatLayout& layout) {
  for (char c : {'p', 'q', 'r', 's', 't', 'u'}) {
    const std::string name(layout.version == 6 ? 900 : 250, c);
    const std::string path = layout.version == 6 ? long_path(c, c, 900) : name;
    if (layout.version == 6) create_parents(pool, path);
    pool.create_file(path);
    if (layout.version != 6) pool.rename(path, std::string(250, static_cast<char>(c - 32)), false);
  }
}

void bring_journal_to(Place place, PoolState& s, Pool& pool) {
  switch (place) {
    case Place::fresh_half_start:
      s.take_checkpoint();
      break;
    case Place::reused_half_start:
      s.take_checkpoint();
      s.take_checkpoint();
      break;
    case Place::behind_records:
      pool.create_file("c1");
      break;
    case Place::behind_records_reused:
      s.take_checkpoint();
      s.take_checkpoint();
      pool.create_file("c1");
      pool.create_file("c2");
      break;
  }
}

}  // namespace korven::test
