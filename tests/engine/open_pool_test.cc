// Opening image pools: every version on real sparse images, the refusals before any image is
// opened, the repair sidecar, read-only opens, passwords, and members whose journals disagree.
#include "engine/pool/open_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/le.h"
#include "common/utf.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/member/disk_image.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_pool.h"
#include "engine/pool/repair_sidecar.h"
#include "engine/state/pool.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/image_pool.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;

// Block size, used both for journal records and for checkpoint slot pages.
constexpr uint64_t kBlock = 4096;
// In the v2, v3 and v6 tests the second record is read or wiped one block later, at kJournal +
// kBlock = 12288.
constexpr uint64_t kJournal = 8192;  // first journal record of every version (v4 on: half 0)
// What a wiped checkpoint page or an erased record reads back as.
const std::vector<uint8_t> kZeroBlock(kBlock, 0);

// An empty string gives an empty span, which the encrypted opens treat as no password at all.
ByteSpan pw(std::string_view password) {
  return ByteSpan(password);
}

// Opening with the list reversed shows that the list order does not decide which slot a member
// takes.
std::vector<std::u16string> reversed(std::vector<std::u16string> paths) {
  return {paths.rbegin(), paths.rend()};
}

std::vector<std::string> names(const Pool& pool) {
  std::vector<std::string> list;
  for (const DirectoryEntry& entry : pool.list_entries()) list.push_back(entry.path);
  return list;
}

class OpenPool : public testing::Test {
 protected:
  // Gives the Windows form of m0.img, m1.img and so on in the fixture's temporary directory.
  // Nothing is created, so tests for early refusals can pass these paths with no image on disk.
  std::vector<std::u16string> paths(size_t count) {
    std::vector<std::u16string> list;
    for (size_t i = 0; i < count; ++i) list.push_back(dir_.win("m" + std::to_string(i) + ".img"));
    return list;
  }
  // The host form of the same file, used to write sidecar files directly.
  std::string host(size_t member) { return dir_.host("m" + std::to_string(member) + ".img"); }

  test::TempDir dir_;
};

// One row per version: how to format it on its smallest members, and how to open it.
struct Version {
  uint32_t version;
  size_t members;
  // Takes the member list, because the format calls for v1 and v2 take two paths while the others
  // take a list.
  std::function<void(const std::vector<std::u16string>&)> format;
  // Returns the Pool by value, so a test controls when the images are released by where the Pool
  // goes out of scope.
  std::function<Pool(const std::vector<std::u16string>&)> open;
};

// v1 and v2 open from two separate paths, so lambdas unpack the list. v3 to v6 take the list
// directly, so their static open functions fit the std::function as they are.
std::vector<Version> versions() {
  return {
      {1, 2, [](auto& p) { format_v1(p[0], p[1], 8 * kMiB); },
       [](auto& p) { return Pool::open_v1(p[0], p[1]); }},
      {2, 2, [](auto& p) { format_v2(p[0], p[1], 256 * kMiB); },
       [](auto& p) { return Pool::open_v2(p[0], p[1]); }},
      {3, 3, [](auto& p) { format_v3(p, 256 * kMiB); }, &Pool::open_v3},
      {4, 2, [](auto& p) { format_v4(p, 512 * kMiB); }, &Pool::open_v4},
      {5, 2, [](auto& p) { format_v5(p, 384 * kMiB); }, &Pool::open_v5},
      {6, 3, [](auto& p) { format_v6(p, 384 * kMiB); }, &Pool::open_v6},
  };
}

TEST_F(OpenPool, EveryVersionOpensInAnyOrderAndKeepsWhatWasWritten) {
  for (const Version& v : versions()) {
    SCOPED_TRACE("v" + std::to_string(v.version));
    // Each version gets its own directory, so images from earlier rows cannot be mistaken for this
    // row's members.
    test::TempDir dir;
    std::vector<std::u16string> p;
    for (size_t i = 0; i < v.members; ++i) {
      KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", p.push_back(dir.win("m" + std::to_string(i))));
    }
    v.format(p);
    {
      // Reversed, so members reach their slots by their headers, not by the list.
      Pool pool = v.open(reversed(p));
      // A freshly formatted pool has no incomplete commit and no entries.
      EXPECT_FALSE(pool.has_incomplete_final_commit());
      EXPECT_TRUE(pool.list_entries().empty());
      pool.create_file("a");
      // 5000 bytes is more than one 4096-byte block, so the data read back after reopening spans
      // two blocks.
      EXPECT_EQ(pool.write_file("a", 0, std::vector<uint8_t>(5000, 7)), 5000u);
      pool.create_file("b");
    }
    Pool pool = v.open(p);
    EXPECT_EQ(names(pool), (std::vector<std::string>{"a", "b"}));
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(pool.read_file("a", 0, back), 5000u);
    EXPECT_EQ(back, std::vector<uint8_t>(5000, 7));
    // The images stay held without sharing while the pool is open.
    EXPECT_THROW(v.open(p), Error);
  }
}

// None of these images exist. Each case therefore has to be refused on the member count alone: v3
// to v5 need 2 to 16 members, v6 needs 1 to 16, and the read-only and encrypted opens apply the
// same counts.
TEST_F(OpenPool, ListsOfTheWrongLengthAreRefusedBeforeAnyImageIsOpened) {
  const auto one = paths(1);
  const auto seventeen = paths(17);
  const struct {
    std::function<void()> open;
    const char* message;
  } cases[] = {
      {[&] { Pool::open_v3(one); }, "v3 requires 2 to 16 members"},
      {[&] { Pool::open_v3(seventeen); }, "v3 requires 2 to 16 members"},
      {[&] { Pool::open_v4(one); }, "v4 requires 2 to 16 members"},
      {[&] { Pool::open_v4(seventeen); }, "v4 requires 2 to 16 members"},
      {[&] { Pool::open_v5(one); }, "v5 requires 2 to 16 members"},
      {[&] { Pool::open_v5_read_only(seventeen); }, "v5 requires 2 to 16 members"},
      {[&] { Pool::open_v6({}); }, "v6 requires 1 to 16 members"},
      {[&] { Pool::open_v6_read_only(seventeen); }, "v6 requires 1 to 16 members"},
      {[&] { Pool::open_v6_encrypted({}, pw("pw")); }, "v6 requires 1 to 16 members"},
      {[&] { Pool::open_v6_encrypted_read_only(seventeen, pw("pw")); },
       "v6 requires 1 to 16 members"},
  };
  for (const auto& c : cases) expect_error(c.open, c.message, ErrorCode::invalid_argument);
}

// The first exclusive open of p[0] succeeds. The second fails with an io error that names the path
// in UTF-8.
TEST_F(OpenPool, AnImageGivenTwiceFailsInItsSecondExclusiveOpen) {
  const auto p = paths(2);
  format_v1(p[0], p[1], 8 * kMiB);
  expect_error([&] { Pool::open_v1(p[0], p[0]); },
               "cannot open member image: " + utf16_to_utf8(p[0]), ErrorCode::io);
}

// Leaving out one member of three, or putting in a member formatted for another pool, both fail
// the manifest check with corrupt.
TEST_F(OpenPool, AMemberLeftOutOrTakenFromAnotherPoolDoesNotMatchTheManifest) {
  const auto p = paths(3);
  format_v3(p, 256 * kMiB);
  expect_error(
      [&] {
        Pool::open_v3({p[0], p[2]});
      },
      "members do not match pool manifest", ErrorCode::corrupt);

  test::TempDir other;
  const std::vector<std::u16string> q{other.win("q0"), other.win("q1"), other.win("q2")};
  format_v3(q, 256 * kMiB);
  expect_error(
      [&] {
        Pool::open_v3({p[0], q[1], p[2]});
      },
      "members do not match pool manifest", ErrorCode::corrupt);
}

TEST_F(OpenPool, TwoMembersClaimingOneSlotDoNotMatchTheManifest) {
  const auto p = paths(2);
  format_v2(p[0], p[1], 256 * kMiB);
  // Setting member 1's index to 0 makes both images claim slot 0.
  test::rewrite_member_header(p[1], layout_v2, [](MemberHeader& h) { h.member_index = 0; });
  expect_error([&] { Pool::open_v2(p[0], p[1]); }, "members do not match pool manifest",
               ErrorCode::corrupt);
}

TEST_F(OpenPool, TwoMembersOfOneIdentityAreRefused) {
  const auto p = paths(2);
  format_v1(p[0], p[1], 8 * kMiB);
  const MemberId first = test::image_header(p[0], layout_v1).member_id;
  // Copying member 0's member_id onto member 1 triggers a refusal of its own, with a message
  // different from the manifest mismatch.
  test::rewrite_member_header(p[1], layout_v1, [&](MemberHeader& h) { h.member_id = first; });
  expect_error([&] { Pool::open_v1(p[0], p[1]); }, "members have duplicate identity",
               ErrorCode::corrupt);
}

TEST_F(OpenPool, APendingRepairSidecarRefusesV4ToV6EvenReadOnly) {
  const auto p = paths(2);
  format_v4(p, 512 * kMiB);
  // The sidecar name is the member path with ".korven-check-undo" added. v4 refuses with its own
  // message, while the v6 cases below use a general one.
  EXPECT_EQ(repair_sidecar_path(p[1]), p[1] + u".korven-check-undo");
  test::write_host_file(host(1) + ".korven-check-undo", "undo");
  expect_error([&] { Pool::open_v4(p); },
               "v4 repair is incomplete; run korven-check offline before mounting",
               ErrorCode::corrupt);

  // Any object under the name counts, and the name comes from the normal form of the path.
  test::TempDir d;
  const std::vector<std::u16string> q{d.win("a.img"), d.win("b.img")};
  format_v6(q, 384 * kMiB);
  // A directory, not a file, sits at the sidecar name, and it still blocks the open.
  ASSERT_TRUE(std::filesystem::create_directory(d.host("b.img.korven-check-undo")));
  // "d\sub\..\.\b.img" normalises to "d\b.img", so the sidecar looked for is
  // "d\b.img.korven-check-undo", the directory made above.
  const std::u16string dotted = d.win("sub") + u"\\..\\.\\b.img";
  for (auto open : {&Pool::open_v6, &Pool::open_v6_read_only}) {
    expect_error(
        [&] {
          open({q[0], dotted});
        },
        "member has a pending repair sidecar", ErrorCode::corrupt);
  }
  // This pool is not encrypted, yet the sidecar message appears rather than an encryption refusal,
  // so the sidecar check comes first.
  expect_error([&] { Pool::open_v6_encrypted_read_only(q, pw("pw")); },
               "member has a pending repair sidecar", ErrorCode::corrupt);
}

// The images were never formatted, and an empty sidecar next to m0.img alone is enough to refuse.
TEST_F(OpenPool, V5SidecarIsCheckedBeforeTheImagesExist) {
  const auto p = paths(2);
  test::write_host_file(host(0) + ".korven-check-undo", "");
  expect_error([&] { Pool::open_v5_read_only(p); }, "member has a pending repair sidecar",
               ErrorCode::corrupt);
}

TEST_F(OpenPool, PasswordsMustMatchTheWayThePoolWasFormatted) {
  const auto plain = paths(1);
  format_v6(plain, 384 * kMiB);
  // Any password on a plain pool is refused with access_denied, even an empty one.
  for (const char* password : {"", "pw"}) {
    expect_error([&] { Pool::open_v6_encrypted(plain, pw(password)); },
                 "this pool is not encrypted; refusing password unlock", ErrorCode::access_denied);
  }

  test::TempDir d;
  const std::vector<std::u16string> enc{d.win("e0"), d.win("e1")};
  format_v6(enc, 384 * kMiB);
  test::encrypt_formatted_v6_pool(enc, "right");
  // No password and an empty password get the same message. A wrong password gets a different one,
  // below.
  expect_error([&] { Pool::open_v6(enc); }, "encrypted pool requires a password",
               ErrorCode::access_denied);
  expect_error([&] { Pool::open_v6_encrypted_read_only(enc, pw("")); },
               "encrypted pool requires a password", ErrorCode::access_denied);
  expect_error([&] { Pool::open_v6_encrypted(enc, pw("wrong")); },
               "invalid pool password or encrypted header", ErrorCode::access_denied);
  {
    Pool pool = Pool::open_v6_encrypted(reversed(enc), pw("right"));
    pool.create_file("secret");
    EXPECT_EQ(pool.write_file("secret", 0, std::vector<uint8_t>(3, 9)), 3u);
  }
  // A read-only open reads the data written earlier. Writes are then refused with the same
  // read_only error that a journal divergence causes.
  Pool pool = Pool::open_v6_encrypted_read_only(enc, pw("right"));
  std::vector<uint8_t> back(3);
  EXPECT_EQ(pool.read_file("secret", 0, back), 3u);
  EXPECT_EQ(back, std::vector<uint8_t>(3, 9));
  expect_error([&] { pool.create_file("more"); },
               "pool is read-only after journal divergence or a failed write",
               ErrorCode::read_only);
}

TEST_F(OpenPool, MembersThatDisagreeOnEncryptionAreRefused) {
  const auto p = paths(2);
  format_v6(p, 384 * kMiB);
  test::encrypt_formatted_v6_pool(p, "pw");
  // The header is rewritten through the password "pw" so it still decodes. Only one bit of member
  // 1's kdf_salt changes, and that is reported as corrupt rather than as a wrong password.
  test::rewrite_member_header(
      p[1], layout_v6, [](MemberHeader& h) { h.kdf_salt[0] ^= 1; }, "pw");
  expect_error([&] { Pool::open_v6_encrypted(p, pw("pw")); }, "pool encryption parameters disagree",
               ErrorCode::corrupt);
}

// The headers, the start of both journal halves and both checkpoint slot pages of an image.
std::vector<uint8_t> metadata_bytes(const std::u16string& path) {
  // The first 128 KiB holds the headers and the first journal half, which starts at kJournal =
  // 8192. The block at 0x2002000 is the start of the second half.
  std::vector<uint8_t> bytes = test::read_image(path, 0, 128 * 1024);
  for (uint64_t at :
       {uint64_t{0x2002000}, checkpoint_header_offset(0), checkpoint_header_offset(1)}) {
    const std::vector<uint8_t> more = test::read_image(path, at, kBlock);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

// Two records on every member, then the second one taken back from member 1, so member 0
// holds one record more.
void drop_second_record_on_member_1(const std::vector<std::u16string>& p, uint64_t second) {
  // Zeroing the block at `second` erases member 1's copy of that record only, while member 0 keeps
  // its copy.
  test::write_image(p[1], second, kZeroBlock);
}

TEST_F(OpenPool, V6MembersOneRecordApartOpenReadOnlyAndReadOnlyOpensWriteNothing) {
  const auto p = paths(2);
  format_v6(p, 384 * kMiB);
  {
    Pool pool = Pool::open_v6(p);
    pool.create_file("a");
    pool.create_file("b");
  }
  // kJournal + kBlock = 12288 is where the record for "b" starts.
  drop_second_record_on_member_1(p, kJournal + kBlock);
  const std::vector<uint8_t> before0 = metadata_bytes(p[0]);
  const std::vector<uint8_t> before1 = metadata_bytes(p[1]);
  {
    Pool pool = Pool::open_v6_read_only(p);
    // Only the record both members share is replayed, so only "a" exists.
    EXPECT_TRUE(pool.has_incomplete_final_commit());
    EXPECT_EQ(names(pool), std::vector<std::string>{"a"});
  }
  {
    // A writable open of the diverged pool also becomes read-only.
    Pool pool = Pool::open_v6(p);
    EXPECT_TRUE(pool.has_incomplete_final_commit());
    expect_error([&] { pool.create_file("c"); },
                 "pool is read-only after journal divergence or a failed write",
                 ErrorCode::read_only);
  }
  // The metadata bytes match the snapshots taken before both opens, so neither open wrote
  // anything.
  EXPECT_EQ(metadata_bytes(p[0]), before0);
  EXPECT_EQ(metadata_bytes(p[1]), before1);
}

TEST_F(OpenPool, AReadOnlyOpenLeavesTheStaleCheckpointSlotThatAWritableOpenWipes) {
  const auto p = paths(2);
  format_v6(p, 384 * kMiB);
  // Generation 2 in slot 1 of every member, as a checkpoint stopped before its wipe leaves it.
  for (const auto& path : p) {
    // Writes the record to the member through its own header, not through a Pool.
    PoolMember member(std::make_unique<DiskImage>(path, false, false), false);
    member.read_header(layout_v6);
    // The record is copied from slot 0 with its generation raised to 2 and half set to 1, so slot
    // 1 holds the newer checkpoint and slot 0 the stale one.
    CheckpointRecord record = read_checkpoint_slot(member, 0, layout_v6);
    record.generation = 2;
    record.half = 1;
    write_checkpoint_slot(member, 1, record, layout_v6);
  }
  const uint64_t slot0 = checkpoint_header_offset(0);
  // The temporary pool is destroyed at the end of this statement, before the check that follows.
  Pool::open_v6_read_only(p);
  for (const auto& path : p) EXPECT_NE(test::read_image(path, slot0, kBlock), kZeroBlock);
  // After a writable open, the stale slot 0 page reads as zeros on every member.
  Pool::open_v6(p);
  for (const auto& path : p) EXPECT_EQ(test::read_image(path, slot0, kBlock), kZeroBlock);
}

TEST_F(OpenPool, V2AndV3ReplayTheCommonRecordsAndTurnReadOnlyWhenTheJournalsDiverge) {
  for (uint32_t version : {2u, 3u}) {
    SCOPED_TRACE("v" + std::to_string(version));
    test::TempDir d;
    const std::vector<std::u16string> p{d.win("a"), d.win("b")};
    // v2 opens from two paths and v3 from a list. Both use the same two images.
    const auto open = [&] { return version == 2 ? Pool::open_v2(p[0], p[1]) : Pool::open_v3(p); };
    if (version == 2) {
      format_v2(p[0], p[1], 256 * kMiB);
    } else {
      format_v3(p, 256 * kMiB);
    }
    {
      Pool pool = open();
      pool.create_file("a");
      pool.create_file("b");
    }
    {
      Pool pool = open();
      EXPECT_FALSE(pool.has_incomplete_final_commit());
      EXPECT_EQ(names(pool), (std::vector<std::string>{"a", "b"}));
    }
    // A damaged second record on member 1: member 0's copy is then beyond the common part.
    std::vector<uint8_t> record = test::read_image(p[1], kJournal + kBlock, kBlock);
    // Flipping byte 30 spoils member 1's second record. Member 0's intact copy then lies beyond
    // the common part of the two journals.
    record[30] ^= 0xFF;
    test::write_image(p[1], kJournal + kBlock, record);
    Pool pool = open();
    EXPECT_TRUE(pool.has_incomplete_final_commit());
    EXPECT_EQ(names(pool), std::vector<std::string>{"a"});
    expect_error([&] { pool.create_file("c"); },
                 "pool is read-only after journal divergence or a failed write",
                 ErrorCode::read_only);
  }
}

TEST_F(OpenPool, ADivergedV1PoolStaysWritableAndItsNextRecordFollowsTheCommonOnes) {
  const auto p = paths(2);
  format_v1(p[0], p[1], 8 * kMiB);
  {
    Pool pool = Pool::open_v1(p[0], p[1]);
    pool.create_file("a");
    pool.create_file("b");
  }
  // v1 records lie back to back; the second starts where the first one's length ends.
  const uint64_t first_length = get_u32(test::read_image(p[1], kJournal, 8).data(), 4);
  // Twenty zero bytes at that point wipe the start of member 1's second record.
  test::write_image(p[1], kJournal + first_length, std::vector<uint8_t>(20, 0));
  {
    Pool pool = Pool::open_v1(p[0], p[1]);
    EXPECT_TRUE(pool.has_incomplete_final_commit());
    EXPECT_EQ(names(pool), std::vector<std::string>{"a"});
    // Unlike v2 and v3, v1 still accepts writes after a divergence.
    pool.create_file("c");
  }
  // The new record follows the common ones, so after reopening the journals agree, "b" is gone and
  // "c" follows "a".
  Pool pool = Pool::open_v1(p[0], p[1]);
  EXPECT_FALSE(pool.has_incomplete_final_commit());
  EXPECT_EQ(names(pool), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace korven
