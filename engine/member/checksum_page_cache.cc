#include "engine/member/checksum_page_cache.h"

#include <algorithm>
#include <cstring>

#include "common/crc64.h"
#include "common/wipe.h"
#include "engine/member/pool_member.h"

namespace korven {

const uint8_t* ChecksumPageCache::find(const PoolMember& member, uint64_t offset, uint64_t tag) {
  if (member_ == nullptr) return nullptr;
  if (member_ == &member && stamp_ != member.change_stamp()) {
    drop();
    return nullptr;
  }
  if (member_ != &member || offset < offset_ || (offset - offset_) % kPageSize != 0) {
    return nullptr;
  }
  const uint64_t index = (offset - offset_) / kPageSize;
  if (index >= pages_) return nullptr;
  const uint8_t* page = bytes_.data() + index * kPageSize;
  if (known_[index] == 0) {
    if (crc64(page, kPageSize) != tag) return nullptr;
    known_[index] = 1;
    tags_[index] = tag;
  }
  return tags_[index] == tag ? page : nullptr;
}

void ChecksumPageCache::keep(const PoolMember& member, uint64_t offset, uint64_t tag,
                             const uint8_t* page) {
  std::memcpy(run_buffer(1), page, kPageSize);
  keep_run(member, offset, 1);
  known_[0] = 1;
  tags_[0] = tag;
}

uint8_t* ChecksumPageCache::run_buffer(uint64_t pages) {
  drop();
  if (bytes_.empty()) {
    bytes_.resize(kMaxRunPages * kPageSize);
    known_.resize(kMaxRunPages);
    tags_.resize(kMaxRunPages);
  }
  // Counted as kept bytes from here on, so that a read that fails half-way is wiped too.
  pages_ = std::min(pages, kMaxRunPages);
  return bytes_.data();
}

void ChecksumPageCache::keep_run(const PoolMember& member, uint64_t offset, uint64_t pages) {
  member_ = &member;
  stamp_ = member.change_stamp();
  offset_ = offset;
  pages_ = std::min(pages, kMaxRunPages);
  std::fill(known_.begin(), known_.begin() + static_cast<ptrdiff_t>(pages_), uint8_t{0});
}

void ChecksumPageCache::drop() {
  if (pages_ == 0) return;
  secure_wipe(bytes_.data(), pages_ * kPageSize);
  member_ = nullptr;
  pages_ = 0;
}

void ChecksumPageCache::note_read_end(const PoolMember& member, uint64_t end) {
  read_member_ = &member;
  read_end_ = end;
}

}  // namespace korven
