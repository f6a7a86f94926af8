// Formatting and opening pools on raw partitions: the volumes are opened and the whole set is
// checked here, then the engine lays down or assembles the pool over them.
#include "windows/raw_pool.h"

#include <cstring>
#include <utility>

#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/member_header_format.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_devices.h"
#include "engine/state/pool_state.h"
#include "windows/raw_pool_checks.h"

namespace korven {
namespace {

constexpr uint64_t kV2BlankBytes = member_header_format::kPublicHeadersEnd;  // both header copies
constexpr uint64_t kV3BlankBytes = layout_v3.data_offset;  // everything in front of the v3 data
constexpr uint64_t kBlankReadSize = kMiB;

// The v3 test covers 128 MiB per member: a block is all zero when its first byte is and every
// byte equals the one before it, which one memcmp tells.
bool all_zero(const std::vector<uint8_t>& bytes) {
  return bytes.empty() ||
         (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

// A v2 member needs no partition GUID: the disk's only basic-data partition is the member.
std::unique_ptr<RawVolume> open_v2_volume(const RawMemberSpec& spec) {
  return std::make_unique<RawVolume>(spec.volume_path, spec.disk_guid, u"");
}

std::vector<std::unique_ptr<MemberDevice>> as_devices(
    std::vector<std::unique_ptr<RawVolume>> volumes) {
  std::vector<std::unique_ptr<MemberDevice>> devices;
  for (auto& volume : volumes) devices.push_back(std::move(volume));
  return devices;
}

std::vector<std::unique_ptr<PoolMember>> as_members(
    std::vector<std::unique_ptr<RawVolume>> volumes) {
  std::vector<std::unique_ptr<PoolMember>> members;
  for (auto& volume : volumes) {
    members.push_back(std::make_unique<PoolMember>(std::move(volume), false));
  }
  return members;
}

// v3 member metadata (headers, journal) fills the first 128 MiB; any data there belongs to
// something else.
void require_v3_blank(RawVolume& volume) {
  std::vector<uint8_t> chunk(kBlankReadSize);
  for (uint64_t offset = 0; offset < kV3BlankBytes; offset += kBlankReadSize) {
    volume.read(offset, chunk.data(), chunk.size());
    if (!all_zero(chunk)) {
      refuse_invalid_argument("raw member metadata region contains data; refusing to overwrite it");
    }
  }
}

std::vector<std::unique_ptr<RawVolume>> open_v2_pair(const RawMemberSpec& a,
                                                     const RawMemberSpec& b) {
  std::vector<std::unique_ptr<RawVolume>> volumes;
  volumes.push_back(open_v2_volume(a));
  volumes.push_back(open_v2_volume(b));
  refuse_same_raw_disk(volumes[0]->identity(), volumes[1]->identity());
  return volumes;
}

void construct_v2_raw(PoolState& state, const RawMemberSpec& a, const RawMemberSpec& b) {
  state.assemble(as_members(open_v2_pair(a, b)), ByteSpan(), false);
}

void construct_v3_raw(PoolState& state, const std::vector<RawMemberSpec>& specs) {
  state.assemble(as_members(open_v3_raw_members(specs)), ByteSpan(), false);
}

}  // namespace

void check_raw_member_blank(RawVolume& volume) {
  const uint64_t size = volume.size();
  if (size < minimum_member_size(3) || size % layout_v3.block_size != 0)
    refuse_invalid_argument("raw member size is unsupported");
  std::vector<uint8_t> start(kV2BlankBytes);
  volume.read(0, start.data(), start.size());
  if (!all_zero(start))
    refuse_invalid_argument("raw member starts with nonzero data; refusing to overwrite it");
}

std::vector<std::unique_ptr<RawVolume>> open_v3_raw_members(
    const std::vector<RawMemberSpec>& specs) {
  if (specs.size() < 2 || specs.size() > 16) refuse_invalid_argument("v3 requires 2 to 16 members");
  V3RawMemberChecks checks;
  std::vector<std::unique_ptr<RawVolume>> volumes;
  for (const RawMemberSpec& spec : specs) {
    if (spec.partition_guid.empty())
      refuse_invalid_argument("v3 requires each expected partition GUID");
    auto volume =
        std::make_unique<RawVolume>(spec.volume_path, spec.disk_guid, spec.partition_guid);
    checks.accept(volume->identity());
    volumes.push_back(std::move(volume));
  }
  return volumes;
}

void format_v2_raw(const RawMemberSpec& a, const RawMemberSpec& b) {
  std::vector<std::unique_ptr<RawVolume>> volumes = open_v2_pair(a, b);
  for (auto& volume : volumes) check_raw_member_blank(*volume);
  format_pool_on_devices(as_devices(std::move(volumes)), layout_v2);
}

void format_v3_raw(const std::vector<RawMemberSpec>& specs) {
  std::vector<std::unique_ptr<RawVolume>> volumes = open_v3_raw_members(specs);
  for (auto& volume : volumes) require_v3_blank(*volume);
  format_pool_on_devices(as_devices(std::move(volumes)), layout_v3);
}

Pool open_v2_raw(const RawMemberSpec& a, const RawMemberSpec& b) {
  auto state = std::make_unique<PoolState>(layout_v2);
  construct_v2_raw(*state, a, b);
  return Pool(std::move(state));
}

Pool open_v3_raw(const std::vector<RawMemberSpec>& specs) {
  auto state = std::make_unique<PoolState>(layout_v3);
  construct_v3_raw(*state, specs);
  return Pool(std::move(state));
}

}  // namespace korven
