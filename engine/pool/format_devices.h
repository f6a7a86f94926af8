#ifndef KORVEN_ENGINE_POOL_FORMAT_DEVICES_H_
#define KORVEN_ENGINE_POOL_FORMAT_DEVICES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/layout/format_layout.h"
#include "engine/member/member_device.h"
#include "engine/member/member_header.h"
#include "engine/pool/format_support.h"

namespace korven {

// Laying down a new v1, v2 or v3 pool on member devices that exist, are sized and were checked:
// the images of the image formats (format_pool.h) and the raw partitions of the raw formats.

// The identities of a new pool: its pool id and, in slot order, each member's id and size.
struct NewPoolIdentity {
  PoolId pool_id{};
  std::vector<ManifestEntry> manifest;
};

// Draws the pool id, then one member id per entry of `sizes` in slot order, each drawn again
// until it differs from every earlier one (random_identity); entry i gets size sizes[i].
NewPoolIdentity draw_pool_identity(const std::vector<uint64_t>& sizes);

// Makes devices[i] member i of the pool `identity` names and writes what the version needs
// before its first open: v1 nothing, v2 one zeroed journal block on every member (both writes,
// then both flushes), v3 the zeroed journal block and a flush member by member. Then writes
// every member's header pair in slot order: v1 and v2 without a manifest, v3 with the member
// count and the whole manifest. The devices are closed when it returns or throws.
// Requires: `layout` is layout_v1 or layout_v2 with two devices, or layout_v3 with 2 to 16;
// identity.manifest has one entry per device, its size equal to the device's size.
// Throws the member I/O failures unchanged; a failure leaves what was written so far.
void lay_down_pool(std::vector<std::unique_ptr<MemberDevice>> devices,
                   const NewPoolIdentity& identity, const FormatLayout& layout);

// Lays a new v2 or v3 pool on member devices that the caller has already opened and checked
// (raw partitions, say): draws its identities with each member's size its device's size
// (draw_pool_identity), then lay_down_pool. Nothing is written before the journal blocks.
// Requires: `layout` is layout_v2 (exactly two devices) or layout_v3 (2 to 16 devices); every
// device is not null and holds a size the version accepts (at least 256 MiB, a multiple of
// 4096, below 2^63).
// Throws the member I/O failures unchanged; a failure leaves what was written so far.
void format_pool_on_devices(std::vector<std::unique_ptr<MemberDevice>> devices,
                            const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_FORMAT_DEVICES_H_
