/*
 * Checks whether a set of opened raw volumes may form one pool, using only their RawMemberIdentity
 * values and never their contents. refuse_same_raw_disk compares a v2 pair. V3RawMemberChecks
 * takes v3 members one at a time, keeping those already accepted and a running total of usable
 * bytes, so each new member is tested against every earlier one.
 */
#include "windows/raw_pool_checks.h"

#include <cstdint>

#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "platform/win_path.h"

namespace korven {
namespace {

constexpr uint64_t kMinimumV3Member = minimum_member_size(3);
constexpr uint64_t kV3MetadataBytes = layout_v3.data_offset;

// The ranges are half-open. A partition at 0 of length 100 and one at 100 only touch: 100 < 100
// fails, so they do not overlap.
bool partitions_overlap(const RawMemberIdentity& a, const RawMemberIdentity& b) {
  return a.disk_number == b.disk_number &&
         a.partition_offset < b.partition_offset + b.partition_length &&
         b.partition_offset < a.partition_offset + a.partition_length;
}

}  // namespace

void refuse_same_raw_disk(const RawMemberIdentity& a, const RawMemberIdentity& b) {
  if (a.disk_number == b.disk_number)
    refuse_invalid_argument("raw members must be on different disks");
}

void V3RawMemberChecks::accept(const RawMemberIdentity& member) {
  const uint64_t size = member.usable_length;
  if (size < kMinimumV3Member || size % layout_v3.block_size != 0 ||
      member.partition_guid.empty() || member.partition_length <= 0 ||
      member.partition_offset < 0 ||
      member.partition_offset > INT64_MAX - member.partition_length) {
    refuse_invalid_argument("v3 raw member has invalid geometry");
  }
  const uint64_t usable = size - kV3MetadataBytes;
  // The test is written as a subtraction so that it cannot wrap itself.
  if (capacity_ > UINT64_MAX - usable)
    refuse_invalid_argument("v3 pool capacity exceeds addressable range");

  for (const RawMemberIdentity& earlier : accepted_) {
    if (platform::equal_ignore_case(member.partition_guid, earlier.partition_guid)) {
      refuse_invalid_argument("v3 members have duplicate partition GUIDs");
    }
    if (partitions_overlap(member, earlier))
      refuse_invalid_argument("v3 raw member partitions overlap");
  }
  // The member is stored and counted only after every check passes, so a refused member leaves the
  // checker unchanged.
  accepted_.push_back(member);
  capacity_ += usable;
}

}  // namespace korven
