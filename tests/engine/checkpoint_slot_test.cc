// Checkpoint slots: what a write stores and in which order, and every test of the read.
#include "engine/checkpoint/checkpoint_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/memory_pool.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using K = DeviceCall::Kind;

// Header offsets of slot 0 and slot 1 in the default layout. Each blob starts on the page after
// its header, at offset + 4096.
constexpr uint64_t kSlot0 = 0x4002000;
constexpr uint64_t kSlot1 = 0xA001000;

// Sets the half to checkpoint_slot_of(generation), so a record written to that slot has matching
// generation and half. The refusal cases show that generation 1 goes with slot 0 and 2 with slot
// 1.
CheckpointRecord record(uint64_t generation, uint64_t next_sequence, std::vector<uint8_t> blob) {
  return {generation, next_sequence, static_cast<uint8_t>(checkpoint_slot_of(generation)),
          std::move(blob)};
}

// The text bytes without the terminating zero.
std::vector<uint8_t> bytes_of(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// One member, laid out as `spec` says, over a memory disk.
struct SlotMember {
  explicit SlotMember(test::MemoryPoolSpec spec = {})
      : spec(spec),
        disks(test::make_pool_disks(spec)),
        state(test::assemble_memory_pool(spec, disks)) {}
  PoolMember& member() { return *state->members[0]; }
  test::MemoryDisk& disk() { return *disks[0]; }
  CheckpointSlot read(uint32_t slot) { return read_checkpoint_slot(member(), slot, *spec.layout); }

  // Rewrites one field of a plain slot's header page on disk and makes its page hash right
  // again, so only the field's own test can refuse it.
  template <typename Edit>
  void edit_page(uint64_t header, Edit edit) {
    std::vector<uint8_t> page = disk().peek(header, 4096);
    edit(page.data());
    // The page hash at offset 48 is computed over the page with that field zeroed. It is cleared
    // before hashing and then stored.
    put_u64(page.data(), 48, 0);
    put_u64(page.data(), 48, fnv1a_64(page.data(), page.size()));
    disk().poke(header, page.data(), page.size());
  }

  test::MemoryPoolSpec spec;
  std::vector<std::shared_ptr<test::MemoryDisk>> disks;
  std::unique_ptr<PoolState> state;
};

TEST(CheckpointSlot, WritesHeaderPageFieldsAndBlob) {
  SlotMember m({&layout_v5});
  const std::vector<uint8_t> blob = bytes_of("SNP5 payload bytes");
  write_checkpoint_slot(m.member(), 1, record(4, 77, blob), layout_v5);

  // Header page layout: magic in bytes 0 to 7, generation at 8, next sequence at 16, half at 24,
  // zeros in 25 to 31, blob length at 32, blob hash at 40, page hash at 48, and zeros from 56 to
  // the end.
  const std::vector<uint8_t> page = m.disk().peek(kSlot1, 4096);
  EXPECT_EQ(std::string(page.begin(), page.begin() + 8), "KRVCP005");
  EXPECT_EQ(get_u64(page.data(), 8), 4u);
  EXPECT_EQ(get_u64(page.data(), 16), 77u);
  EXPECT_EQ(page[24], 1u);
  EXPECT_EQ(get_u64(page.data(), 32), blob.size());
  EXPECT_EQ(get_u64(page.data(), 40), fnv1a_64(blob.data(), blob.size()));
  // A copy with the page-hash field zeroed, which is the form the page hash is computed over.
  std::vector<uint8_t> unhashed = page;
  ASSERT_EQ(unhashed.size(), 4096u);  // also tells the optimiser the field lies inside
  put_u64(unhashed.data(), 48, 0);
  EXPECT_EQ(get_u64(page.data(), 48), fnv1a_64(unhashed.data(), unhashed.size()));
  EXPECT_TRUE(std::all_of(page.begin() + 25, page.begin() + 32, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::all_of(page.begin() + 56, page.end(), [](uint8_t b) { return b == 0; }));
  // The blob starts on the page right after the header.
  EXPECT_EQ(m.disk().peek(kSlot1 + 4096, blob.size()), blob);
  EXPECT_EQ(m.disk().peek(kSlot0, 4096), std::vector<uint8_t>(4096, 0));  // other slot untouched
}

TEST(CheckpointSlot, OldHeaderIsZeroedAndSyncedBeforeTheBlobMoves) {
  SlotMember m({&layout_v4, 1, 512 * kMiB});
  m.disk().clear_calls();
  write_checkpoint_slot(m.member(), 0, record(1, 1, bytes_of("abc")), layout_v4);
  // The slot is rewritten in three steps, each followed by a flush: the header page, then the
  // blob, then the header page again. The interrupted-rewrite test below relies on this order.
  EXPECT_EQ(m.disk().calls(), (std::vector<DeviceCall>{{K::write, kSlot0, 4096},
                                                       {K::flush, 0, 0},
                                                       {K::write, kSlot0 + 4096, 3},
                                                       {K::flush, 0, 0},
                                                       {K::write, kSlot0, 4096},
                                                       {K::flush, 0, 0}}));
}

TEST(CheckpointSlot, RoundTripsInBothSlotsOfEveryVersion) {
  for (const FormatLayout* layout : {&layout_v4, &layout_v5, &layout_v6}) {
    for (const bool encrypted : {false, true}) {
      // Encryption is tried only with v6.
      if (encrypted && layout->version != 6) continue;
      SCOPED_TRACE(testing::Message() << "v" << layout->version << " encrypted " << encrypted);
      SlotMember m({layout, 1, 512 * kMiB, encrypted});
      const CheckpointRecord first = record(7, 12, bytes_of("first"));
      // Slot 1 gets generation 8 and an empty blob, so a zero-length blob must round-trip too.
      const CheckpointRecord second = record(8, 30, {});
      write_checkpoint_slot(m.member(), 0, first, *layout);
      write_checkpoint_slot(m.member(), 1, second, *layout);
      const CheckpointSlot slot0 = m.read(0);
      const CheckpointSlot slot1 = m.read(1);
      ASSERT_TRUE(slot0.valid && slot1.valid);
      EXPECT_EQ(static_cast<const CheckpointRecord&>(slot0), first);
      EXPECT_EQ(static_cast<const CheckpointRecord&>(slot1), second);
      if (encrypted) {  // stored through the cipher: the magic is not visible on disk
        EXPECT_NE(std::string(reinterpret_cast<const char*>(m.disk().peek(kSlot0, 8).data()), 8),
                  "KRVCP006");
      }
    }
  }
}

TEST(CheckpointSlot, EmptyBlobHashIsTheOffsetBasis) {
  SlotMember m;
  write_checkpoint_slot(m.member(), 0, record(1, 1, {}), layout_v6);
  // FNV-1a 64 of no bytes is its offset basis, and a slot with that hash and a length of 0 reads
  // as valid.
  EXPECT_EQ(get_u64(m.disk().peek(kSlot0, 4096).data(), 40), 0xCBF29CE484222325u);
  EXPECT_TRUE(m.read(0).valid);
}

TEST(CheckpointSlot, RefusedRecordsWriteNothing) {
  struct Case {
    const char* name;
    uint32_t slot;
    CheckpointRecord record;
  };
  // Each case breaks one rule. The half must match the slot for the generation, generation and
  // next sequence must be nonzero, the slot must be 0 or 1, and the blob may hold at most
  // 0x5FFE000 bytes. All of them fail with the same full error and no device call.
  const Case cases[] = {
      {"generation 1 into slot 1", 1, {1, 1, 1, {}}},
      {"generation 2 with half 0", 1, {2, 1, 0, {}}},
      {"half 2", 1, {2, 1, 2, {}}},
      {"generation 0", 1, {0, 1, 1, {}}},
      {"next sequence 0", 0, {1, 0, 0, {}}},
      {"slot 2", 2, {1, 1, 0, {}}},
      {"blob one byte too long", 0, {1, 1, 0, std::vector<uint8_t>(0x5FFE001)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotMember m;
    m.disk().clear_calls();
    expect_error([&] { write_checkpoint_slot(m.member(), c.slot, c.record, layout_v6); },
                 "v4 checkpoint metadata area is full", ErrorCode::full);
    EXPECT_TRUE(m.disk().calls().empty());
  }
}

TEST(CheckpointSlot, LargestBlobEndsAtTheDataOffset) {
  SlotMember m;
  // 0x5FFE000 bytes is the largest accepted blob. In slot 1 it runs from kSlot1 + 4096 = 0xA002000
  // up to 0x10000000. The marked first and last bytes show the blob was stored whole.
  std::vector<uint8_t> blob(0x5FFE000, 0);
  blob.front() = 1;
  blob.back() = 2;
  write_checkpoint_slot(m.member(), 1, record(2, 1, blob), layout_v6);
  // The blob's last byte sits just below 0x10000000.
  EXPECT_EQ(m.disk().peek(0x10000000 - 1, 1)[0], 2u);
  const CheckpointSlot slot = m.read(1);
  ASSERT_TRUE(slot.valid);
  EXPECT_EQ(slot.blob, blob);
}

TEST(CheckpointSlot, DamagedOrForeignSlotsAreNotValid) {
  struct Case {
    const char* name;
    void (*damage)(SlotMember&);
  };
  // "byte behind offset 56" and "one blob bit flipped" poke the disk without rehashing. The other
  // cases go through edit_page, so the page hash stays right and only the field's own check can
  // refuse the slot.
  const Case cases[] = {
      {"never written",
       [](SlotMember& m) { m.disk().poke(kSlot0, std::vector<uint8_t>(4096).data(), 4096); }},
      {"byte behind offset 56",
       [](SlotMember& m) {
         // Poked without fixing the page hash, so the page breaks both its zero fill and its
         // stored hash.
         const uint8_t one = 1;
         m.disk().poke(kSlot0 + 100, &one, 1);
       }},
      {"one blob bit flipped",
       [](SlotMember& m) {
         // Flips bit 4 of the blob's third byte, so only the blob hash can catch it.
         uint8_t b = m.disk().peek(kSlot0 + 4096 + 2, 1)[0] ^ 0x10;
         m.disk().poke(kSlot0 + 4096 + 2, &b, 1);
       }},
      {"half 1 in slot 0",
       [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { p[24] = 1; }); }},
      {"half 2", [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { p[24] = 2; }); }},
      {"even generation in slot 0",
       [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { put_u64(p, 8, 2); }); }},
      {"generation 0",
       [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { put_u64(p, 8, 0); }); }},
      {"next sequence 0",
       [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { put_u64(p, 16, 0); }); }},
      {"v5 magic", [](SlotMember& m) { m.edit_page(kSlot0, [](uint8_t* p) { p[7] = '5'; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotMember m;
    // Generation 3 is odd and belongs in slot 0. The "even generation in slot 0" case then shows
    // that parity is checked on read as well.
    write_checkpoint_slot(m.member(), 0, record(3, 9, bytes_of("blob bytes")), layout_v6);
    ASSERT_TRUE(m.read(0).valid);
    c.damage(m);
    const CheckpointSlot slot = m.read(0);
    EXPECT_FALSE(slot.valid);
    // A slot that is not valid also returns no blob bytes.
    EXPECT_TRUE(slot.blob.empty());
  }
}

TEST(CheckpointSlot, SlotOfAnotherVersionIsNotValid) {
  SlotMember m({&layout_v5});
  // A v5 slot reads as valid only through layout_v5. The "v5 magic" case above shows that the
  // magic alone is enough to refuse it under v6.
  write_checkpoint_slot(m.member(), 0, record(1, 1, {}), layout_v5);
  EXPECT_TRUE(read_checkpoint_slot(m.member(), 0, layout_v5).valid);
  EXPECT_FALSE(read_checkpoint_slot(m.member(), 0, layout_v6).valid);
  EXPECT_FALSE(read_checkpoint_slot(m.member(), 0, layout_v4).valid);
}

TEST(CheckpointSlot, OversizedBlobLengthIsRefusedWithoutReadingTheBlob) {
  SlotMember m;
  write_checkpoint_slot(m.member(), 0, record(1, 1, bytes_of("x")), layout_v6);
  // The length is set one byte over the largest blob, with the page hash fixed, so only the length
  // check can refuse it.
  m.edit_page(kSlot0, [](uint8_t* p) { put_u64(p, 32, 0x5FFE001); });
  m.disk().clear_calls();
  EXPECT_FALSE(m.read(0).valid);
  // Only the header page is read, so the length is refused before the blob is fetched.
  EXPECT_EQ(m.disk().calls(), (std::vector<DeviceCall>{{K::read, kSlot0, 4096}}));
}

TEST(CheckpointSlot, InterruptedRewriteLeavesTheSlotNotValid) {
  // The blob write fails after the old header was zeroed: the earlier checkpoint of this slot
  // is gone, and nothing that describes a half-written blob is left.
  std::vector<test::FailingDevice*> devices;
  test::MemoryPoolSpec spec;
  auto disks = test::make_pool_disks(spec);
  auto state = test::assemble_memory_pool(spec, disks, test::wrap_in_failing_devices(devices));
  test::FailingDevice* failing = devices[0];
  PoolMember& member = *state->members[0];
  write_checkpoint_slot(member, 0, record(1, 1, bytes_of("old")), layout_v6);
  // Fails the second write from now. In the write order tested above, that is the blob write after
  // the header has been zeroed.
  failing->set_plan({.fail_write_at = failing->writes() + 2});
  expect_error([&] { write_checkpoint_slot(member, 0, record(3, 5, bytes_of("new")), layout_v6); },
               "member image write failed", ErrorCode::io);
  // The zeroed header makes the slot's earlier generation-1 checkpoint unreadable too.
  EXPECT_FALSE(read_checkpoint_slot(member, 0, layout_v6).valid);
}

TEST(CheckpointSlot, MemberReadFailurePropagates) {
  test::MemoryPoolSpec spec;
  auto disks = test::make_pool_disks(spec);
  // Every member device is wrapped in a failing device with fail_read_at = 1. The slot read must
  // pass that failure on as an io error rather than report a slot that is not valid.
  auto state = test::assemble_memory_pool(spec, disks, [](size_t, auto inner) {
    return std::make_unique<test::FailingDevice>(std::move(inner),
                                                 test::FailurePlan{.fail_read_at = 1});
  });
  expect_error([&] { read_checkpoint_slot(*state->members[0], 0, layout_v6); },
               "member image read failed", ErrorCode::io);
}

}  // namespace
}  // namespace korven
