#ifndef KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_
#define KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_

#include <array>
#include <cstdint>

namespace korven {

class PoolMember;

// The one checksum page (v6) or table page (v5) that verified reads used last, so that the
// reads of one checksum group read its page once. A kept page is only found again while its
// member has had no write at all since it was read (PoolMember::change_stamp), so a write, a
// checkpoint, a repair or anything else that stores bytes on the member makes it stale. The
// bytes are wiped when dropped or replaced: on an encrypted member they are decrypted data.
//
// No lock of its own: it belongs to a PoolState and is used under the pool mutex.
class ChecksumPageCache {
 public:
  static constexpr uint64_t kPageSize = 4096;

  ChecksumPageCache() = default;
  ChecksumPageCache(const ChecksumPageCache&) = delete;
  ChecksumPageCache& operator=(const ChecksumPageCache&) = delete;
  ~ChecksumPageCache() { drop(); }

  // Returns the kept page when it is the page at member offset `offset` of `member`, kept with
  // `tag` (v6: the CRC its root names) and read since the member's last change; else nullptr,
  // dropping a page that has gone stale.
  const uint8_t* find(const PoolMember& member, uint64_t offset, uint64_t tag);

  // Keeps a copy of `page` (kPageSize bytes just read and, for v6, verified) as the page at
  // `offset` of `member` under `tag`, replacing any page kept before.
  void keep(const PoolMember& member, uint64_t offset, uint64_t tag, const uint8_t* page);

  // Forgets and wipes the kept page.
  void drop();

 private:
  const PoolMember* member_ = nullptr;  // nullptr: nothing kept
  uint64_t stamp_ = 0;
  uint64_t offset_ = 0;
  uint64_t tag_ = 0;
  std::array<uint8_t, kPageSize> bytes_{};
};

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_
