#include "engine/member/checksum_page_cache.h"

#include <cstring>

#include "common/wipe.h"
#include "engine/member/pool_member.h"

namespace korven {

const uint8_t* ChecksumPageCache::find(const PoolMember& member, uint64_t offset, uint64_t tag) {
  if (member_ == nullptr) return nullptr;
  if (member_ == &member && stamp_ != member.change_stamp()) {
    drop();
    return nullptr;
  }
  if (member_ != &member || offset_ != offset || tag_ != tag) return nullptr;
  return bytes_.data();
}

void ChecksumPageCache::keep(const PoolMember& member, uint64_t offset, uint64_t tag,
                             const uint8_t* page) {
  std::memcpy(bytes_.data(), page, bytes_.size());
  member_ = &member;
  stamp_ = member.change_stamp();
  offset_ = offset;
  tag_ = tag;
}

void ChecksumPageCache::drop() {
  if (member_ == nullptr) return;
  secure_wipe(bytes_.data(), bytes_.size());
  member_ = nullptr;
}

}  // namespace korven
