#ifndef KORVEN_ENGINE_POOL_GROW_COPY_H_
#define KORVEN_ENGINE_POOL_GROW_COPY_H_

#include <cstdint>
#include <memory>
#include <string>

#include "crypto/derived_key.h"
#include "engine/member/pool_member.h"

namespace korven {

// Creates the new image `destination_path` of `new_size` bytes and copies the v6 member
// `source` into it: every stored byte below the old size (all-zero MiB not written), then,
// when the size changes, the old checksum area cleared and every checksum group's two pages
// moved through the members to where the larger size puts them, so an encrypted page is
// decrypted at its old offset and encrypted again for its new one. Makes the copy durable.
// Returns the destination member with a copy of the source's header (its old size still),
// and a cipher from `key` when `key` is not null. Never writes `source`.
// Requires: source's header is read (and its cipher attached when encrypted);
// new_size >= source.header.member_size.
// Throws the image errors of creating, sizing and writing the destination and the member I/O
// errors of both sides; the destination image then stays on disk as far as it got.
std::unique_ptr<PoolMember> copy_member_to_larger_image(PoolMember& source,
                                                        const std::u16string& destination_path,
                                                        uint64_t new_size, const DerivedKey* key);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_GROW_COPY_H_
