#ifndef KORVEN_ENGINE_FORMAT_DEVICES_H_
#define KORVEN_ENGINE_FORMAT_DEVICES_H_

#include <memory>
#include <vector>

#include "engine/format_layout.h"
#include "engine/member_device.h"

namespace korven {

// Lays a new v2 or v3 pool on member devices that the caller has already opened and checked
// (raw partitions, say): the devices become members 0, 1, ... in list order, each member's
// size is its device's size. Draws the pool id and one member id per device (each unique in
// the pool), writes one zeroed journal block on every member and makes it durable (v2: both
// writes, then both flushes; v3: write and flush member by member), then writes every
// member's header pair in slot order: v2 without a manifest, v3 with the member count and the
// whole manifest of (member id, device size). Nothing is written before the journal blocks.
// The devices are closed when it returns or throws.
// Requires: `layout` is layout_v2 (exactly two devices) or layout_v3 (2 to 16 devices); every
// device is not null and holds a size the version accepts (at least 256 MiB, a multiple of
// 4096, below 2^63).
// Throws the member I/O failures unchanged; a failure leaves what was written so far.
void format_pool_on_devices(std::vector<std::unique_ptr<MemberDevice>> devices,
                            const FormatLayout& layout);

}  // namespace korven

#endif  // KORVEN_ENGINE_FORMAT_DEVICES_H_
