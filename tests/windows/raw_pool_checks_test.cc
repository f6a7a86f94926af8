/*
 * Checks the raw pool member rules. Two members of a v2 pool must sit on different disks.
 * V3RawMemberChecks refuses a v3 member whose own geometry is bad, or one that clashes with
 * members it accepted earlier. Each table case feeds its earlier members to one checker, then
 * expects the last member to be accepted, or refused with the given message.
 */
#include "windows/raw_pool_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine/expect_error.h"

namespace korven::test {
namespace {

constexpr uint64_t kMiB = 1048576;

// A member of 256 MiB on `disk` whose partition starts at `offset` MiB.
RawMemberIdentity member(uint32_t disk, int64_t offset_mib, std::u16string partition_guid) {
  RawMemberIdentity id;
  id.disk_number = disk;
  id.partition_guid = std::move(partition_guid);
  // Offsets are whole MiB and every partition spans 272 MiB, so a member at 273 MiB starts exactly
  // where one at 1 MiB ends (1 + 272 = 273).
  id.partition_offset = offset_mib * static_cast<int64_t>(kMiB);
  id.partition_length = 272 * static_cast<int64_t>(kMiB);
  id.usable_length = 256 * kMiB;
  return id;
}

const std::u16string kGuidA = u"0A0B0C0D-0000-0000-0000-00000000000A";
const std::u16string kGuidB = u"0A0B0C0D-0000-0000-0000-00000000000B";
const std::u16string kGuidC = u"0A0B0C0D-0000-0000-0000-00000000000C";

TEST(RawPoolChecks, TwoMembersOfOneV2PoolNeedTwoDisks) {
  // Refused although the GUIDs and ranges differ, only because both sit on disk 3; the next call
  // shows that a shared partition GUID alone is not refused here.
  expect_error([] { refuse_same_raw_disk(member(3, 1, kGuidA), member(3, 300, kGuidB)); },
               "raw members must be on different disks", ErrorCode::invalid_argument);
  EXPECT_NO_THROW(refuse_same_raw_disk(member(3, 1, kGuidA), member(4, 1, kGuidA)));
}

struct SetCase {
  const char* name;
  std::vector<RawMemberIdentity> members;  // the last one is the one judged
  const char* message;                     // nullptr: accepted
};

std::vector<SetCase> set_cases() {
  RawMemberIdentity small = member(1, 1, kGuidB);
  small.usable_length = 256 * kMiB - 4096;
  RawMemberIdentity unaligned = member(1, 1, kGuidB);
  unaligned.usable_length = 256 * kMiB + 512;
  RawMemberIdentity no_guid = member(1, 1, u"");
  RawMemberIdentity empty = member(1, 1, kGuidB);
  empty.partition_length = 0;
  RawMemberIdentity past_end = member(1, 1, kGuidB);
  // Puts the end one byte past the signed range: offset + length = INT64_MAX + 1.
  past_end.partition_offset = INT64_MAX - past_end.partition_length + 1;
  // Three members of nearly 2^63 bytes each: the third passes 2^64 of capacity.
  std::vector<RawMemberIdentity> huge;
  for (uint32_t disk = 0; disk < 3; ++disk) {
    RawMemberIdentity id = member(disk, 0, disk == 0 ? kGuidA : disk == 1 ? kGuidB : kGuidC);
    id.partition_length = INT64_MAX - 4095;
    // Each usable length is just under 2^63, so two members still sum below 2^64 and the third
    // goes past it.
    id.usable_length = static_cast<uint64_t>(id.partition_length) - 16 * kMiB;
    huge.push_back(id);
  }
  std::u16string lower_a = kGuidA;
  // Lowercases only the hex letters A to F, so the clone case shows that partition GUIDs are
  // matched without regard to case.
  for (char16_t& c : lower_a) c = (c >= u'A' && c <= u'F') ? static_cast<char16_t>(c + 32) : c;

  const char* geometry = "v3 raw member has invalid geometry";
  return {
      {"Small", {member(0, 1, kGuidA), small}, geometry},
      {"Unaligned", {member(0, 1, kGuidA), unaligned}, geometry},
      {"NoPartitionGuid", {member(0, 1, kGuidA), no_guid}, geometry},
      {"EmptyPartition", {member(0, 1, kGuidA), empty}, geometry},
      {"PastSignedRange", {member(0, 1, kGuidA), past_end}, geometry},
      {"CapacityBeyond64Bits", huge, "v3 pool capacity exceeds addressable range"},
      {"TwoHugeMembersFit", {huge[0], huge[1]}, nullptr},
      // Cloned disks carry one partition GUID on two disks.
      {"ClonedPartitionGuid",
       {member(0, 1, kGuidA), member(1, 1, kGuidB), member(2, 1, lower_a)},
       "v3 members have duplicate partition GUIDs"},
      {"OverlapByOneMib",
       {member(0, 1, kGuidA), member(0, 272, kGuidB)},
       "v3 raw member partitions overlap"},
      {"OverlapInside",
       {member(0, 100, kGuidA), member(1, 1, kGuidB), member(0, 1, kGuidC)},
       "v3 raw member partitions overlap"},
      {"Touching", {member(0, 1, kGuidA), member(0, 273, kGuidB)}, nullptr},
      {"SameRangeOnTwoDisks", {member(0, 1, kGuidA), member(1, 1, kGuidB)}, nullptr},
  };
}

TEST(RawPoolChecks, JudgesEachV3MemberOnItsOwnAndAgainstEarlierOnes) {
  for (const SetCase& c : set_cases()) {
    SCOPED_TRACE(c.name);
    V3RawMemberChecks checks;
    // The earlier members are not checked by the test; any exception from them escapes and fails
    // that case.
    for (size_t i = 0; i + 1 < c.members.size(); ++i) checks.accept(c.members[i]);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(checks.accept(c.members.back()));
    } else {
      // The expected message and invalid_argument code tell the refusals apart, since most
      // geometry cases share one message.
      expect_error([&] { checks.accept(c.members.back()); }, c.message,
                   ErrorCode::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace korven::test
