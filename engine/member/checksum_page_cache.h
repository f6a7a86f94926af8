#ifndef KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_
#define KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_

#include <cstdint>
#include <vector>

namespace korven {

class PoolMember;

// The checksum pages (v6) or table page (v5) that verified reads used last, so that the reads
// of one checksum group read its page once, and a stream of reads across groups fetches the
// pages of several groups in one member read instead of one far read per group. What is kept
// is one run of consecutive pages of one member. A kept page is only found again while its
// member has had no write at all since it was read (PoolMember::change_stamp), so a write, a
// checkpoint, a repair or anything else that stores bytes on the member makes it stale. The
// bytes are wiped when dropped or replaced: on an encrypted member they are decrypted data.
//
// It also remembers where the last file-data read of a member ended, so that the reads can
// tell a stream from scattered reads: the verified reads of v5 and v6, and the plain reads of
// v4 files, which keep no page here but hint the device to read ahead when they continue.
//
// No lock of its own: it belongs to a PoolState and is used under the pool mutex.
class ChecksumPageCache {
 public:
  static constexpr uint64_t kPageSize = 4096;
  // The longest run kept: the pages (A and B) of 32 v6 groups, 64 MiB of data.
  static constexpr uint64_t kMaxRunPages = 64;

  ChecksumPageCache() = default;
  ChecksumPageCache(const ChecksumPageCache&) = delete;
  ChecksumPageCache& operator=(const ChecksumPageCache&) = delete;
  ~ChecksumPageCache() { drop(); }

  // Returns the kept page at member offset `offset` of `member` when it was read since the
  // member's last change and is known under `tag`: kept with it by keep(), or, for a page of a
  // run, its CRC-64/XZ equals `tag` (v6: the CRC its root names), tested once and remembered.
  // Else nullptr, dropping what has gone stale.
  const uint8_t* find(const PoolMember& member, uint64_t offset, uint64_t tag);

  // Keeps a copy of `page` (kPageSize bytes just read and, for v6, verified) as the page at
  // `offset` of `member` under `tag`, replacing whatever was kept before.
  void keep(const PoolMember& member, uint64_t offset, uint64_t tag, const uint8_t* page);

  // Drops what is kept and returns room for `pages` pages (at most kMaxRunPages) for the caller
  // to read a run into; keep_run then keeps them. A run not kept is never found.
  uint8_t* run_buffer(uint64_t pages);
  // Keeps the `pages` pages just read into run_buffer from `offset` of `member`, none of them
  // verified yet.
  void keep_run(const PoolMember& member, uint64_t offset, uint64_t pages);

  // Forgets and wipes the kept pages.
  void drop();

  // Notes that a verified read of `member` ended at member offset `end`.
  void note_read_end(const PoolMember& member, uint64_t end);
  // Returns whether a read of `member` at `offset` continues the last verified read.
  bool continues_read(const PoolMember& member, uint64_t offset) const {
    return read_member_ == &member && read_end_ == offset;
  }

 private:
  const PoolMember* member_ = nullptr;  // nullptr: nothing kept
  uint64_t stamp_ = 0;
  uint64_t offset_ = 0;
  uint64_t pages_ = 0;
  std::vector<uint8_t> bytes_;  // kMaxRunPages pages once anything was kept
  // Per kept page: whether its tag is known, and the tag.
  std::vector<uint8_t> known_;
  std::vector<uint64_t> tags_;
  const PoolMember* read_member_ = nullptr;
  uint64_t read_end_ = 0;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_CHECKSUM_PAGE_CACHE_H_
