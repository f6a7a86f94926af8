// Member I/O: the plain path, the encrypted unit path and its scratch, and sync.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "engine/member/member_crypt_io.h"
#include "engine/member/pool_member.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/failing_device.h"
#include "tests/support/engine/memory_device.h"
#include "tests/support/engine/test_keys.h"

namespace korven {
namespace {

using test::DeviceCall;
using test::expect_error;
using K = DeviceCall::Kind;

constexpr uint64_t kSize = 64 * kMiB;

std::vector<uint8_t> pattern(size_t length, uint32_t seed) {
  std::vector<uint8_t> bytes(length);
  std::mt19937 rng(seed);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A member over a memory disk; encrypted ones get the fixed test key in slot `slot`.
struct MemberOnDisk {
  explicit MemberOnDisk(bool encrypted, uint8_t slot = 0, uint8_t key_seed = 1)
      : disk(std::make_shared<test::MemoryDisk>(kSize)),
        member(std::make_unique<test::MemoryDevice>(disk), false) {
    member.header.member_index = slot;
    if (encrypted) {
      member.header.encrypted = true;
      member.attach_cipher(test::fixed_test_key(key_seed));
    }
  }
  std::shared_ptr<test::MemoryDisk> disk;
  PoolMember member;
};

// What an independent cipher of the same key makes of unit `unit` of slot `slot`.
std::vector<uint8_t> decrypt_stored_unit(const test::MemoryDisk& disk, uint64_t unit, uint8_t slot,
                                         uint8_t key_seed = 1) {
  std::vector<uint8_t> stored = disk.peek(unit * 4096, 4096);
  std::vector<uint8_t> plain(4096);
  XtsCipher cipher(test::fixed_test_key(key_seed).xts_key());
  cipher.decrypt_unit(unit | uint64_t{slot} << 56, ByteSpan(stored), MutableByteSpan(plain));
  return plain;
}

TEST(PlainMember, EveryRequestIsOneUnchangedDeviceCall) {
  MemberOnDisk m(false);
  const auto data = pattern(20000, 1);
  for (auto [offset, length] : {std::pair<uint64_t, uint64_t>{0, 8192},
                                {100, 7},
                                {8100, 200},
                                {12289, 20000},
                                {kSize - 3, 3},
                                {5000, 0}}) {
    SCOPED_TRACE(offset);
    m.disk->clear_calls();
    m.member.write(offset, data.data(), length);
    std::vector<uint8_t> back(length);
    m.member.read(offset, back.data(), length);
    EXPECT_EQ(m.disk->calls(),
              (std::vector<DeviceCall>{{K::write, offset, length}, {K::read, offset, length}}));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
    EXPECT_EQ(m.disk->peek(offset, length), back);
  }
}

TEST(PlainMember, EncryptedHeaderWithoutCipherStaysPlain) {
  // Before it is unlocked an encrypted member reads its bytes as stored.
  MemberOnDisk m(false);
  m.member.header.encrypted = true;
  const auto data = pattern(100, 2);
  m.member.write(8202, data.data(), data.size());
  EXPECT_EQ(m.disk->peek(8202, 100), data);
}

TEST(EncryptedMember, PublicHeadersAndZeroLengthGoToTheDeviceUnchanged) {
  MemberOnDisk m(true);
  const auto data = pattern(8192, 3);
  m.member.write(0, data.data(), 8192);
  std::vector<uint8_t> back(8192);
  m.member.read(0, back.data(), 8192);
  m.member.read(4000, back.data(), 0);
  m.member.write(1 << 20, data.data(), 0);
  m.member.read(1 << 20, back.data(), 0);
  EXPECT_EQ(m.disk->calls(), (std::vector<DeviceCall>{{K::write, 0, 8192},
                                                      {K::read, 0, 8192},
                                                      {K::read, 4000, 0},
                                                      {K::write, 1 << 20, 0},
                                                      {K::read, 1 << 20, 0}}));
  EXPECT_EQ(m.disk->peek(0, 8192), data);
}

TEST(EncryptedMember, RequestsCrossingThePublicHeadersAreRefused) {
  MemberOnDisk m(true);
  std::vector<uint8_t> buffer(200);
  for (uint64_t offset : {uint64_t{8100}, uint64_t{0}, uint64_t{8191}}) {
    const uint64_t length = offset == 0 ? 8193 : 200;
    buffer.resize(length);
    expect_error([&] { m.member.read(offset, buffer.data(), length); },
                 "encrypted read crosses public headers", ErrorCode::invalid_argument);
    expect_error([&] { m.member.write(offset, buffer.data(), length); },
                 "encrypted write crosses public headers", ErrorCode::invalid_argument);
  }
  EXPECT_TRUE(m.disk->calls().empty());
}

TEST(EncryptedMember, NeverWrittenUnitReadsZeros) {
  MemberOnDisk m(true);
  std::vector<uint8_t> back(3 * 4096 + 10, 0xEE);
  m.member.read(3 * 4096 - 5, back.data(), back.size());
  EXPECT_TRUE(all_zero(back.data(), back.size()));

  // Zero plaintext is stored as ciphertext, and reads back as zeros too.
  const std::vector<uint8_t> zeros(4096, 0);
  m.member.write(5 * 4096, zeros.data(), 4096);
  EXPECT_NE(m.disk->peek(5 * 4096, 4096), zeros);
  std::vector<uint8_t> again(4096, 0xEE);
  m.member.read(5 * 4096, again.data(), 4096);
  EXPECT_EQ(again, zeros);
}

// A write cut short on units never written before: some 512-byte sectors hold ciphertext,
// the others are still zeros. A journal read gives those sectors zero plaintext, as a plain
// member would hold them, and every other sector its true plaintext; an ordinary read still
// decrypts the whole unit, zero sectors included.
TEST(EncryptedMember, JournalReadsTakeSectorsStoredAsZerosAsZeroPlaintext) {
  constexpr uint64_t kAt = 4 * 4096;
  const auto data = pattern(2 * 4096, 15);
  const std::vector<uint8_t> zero_sector(512, 0);
  // Which sectors of the two units stay zero: the tail of one write, a sector in the middle,
  // every sector of the second unit but one.
  for (const std::vector<int>& zeroed : {std::vector<int>{5, 6, 7}, std::vector<int>{1},
                                         std::vector<int>{0, 8, 9, 10, 11, 12, 13, 14}}) {
    SCOPED_TRACE(testing::PrintToString(zeroed));
    MemberOnDisk m(true, 1);
    m.member.write(kAt, data.data(), data.size());
    std::vector<uint8_t> expected = data;
    for (int s : zeroed) {
      m.disk->poke(kAt + s * 512, zero_sector.data(), 512);
      std::fill_n(expected.begin() + s * 512, 512, uint8_t{0});
    }
    std::vector<uint8_t> back(data.size());
    m.member.read_journal(kAt, back.data(), back.size());  // whole units, decrypted in place
    EXPECT_EQ(back, expected);
    std::vector<uint8_t> part(1500);  // units read on their own, from inside sector 0 on
    m.member.read_journal(kAt + 100, part.data(), part.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), expected.begin() + 100));

    m.member.read(kAt, back.data(), back.size());
    for (int s = 0; s < 16; ++s) {
      const bool zero = std::find(zeroed.begin(), zeroed.end(), s) != zeroed.end();
      const auto sector = back.begin() + s * 512;
      EXPECT_EQ(std::equal(sector, sector + 512, data.begin() + s * 512), !zero) << s;
      EXPECT_FALSE(all_zero(&*sector, 512)) << s;
    }
  }
}

TEST(EncryptedMember, StoredUnitsAreTheXtsUnitsOfTheirPosition) {
  MemberOnDisk m(true, 3);
  const auto data = pattern(3 * 4096, 4);
  m.member.write(2 * 4096, data.data(), data.size());
  for (uint64_t unit = 2; unit < 5; ++unit) {
    const auto plain = decrypt_stored_unit(*m.disk, unit, 3);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin() + (unit - 2) * 4096)) << unit;
  }
}

TEST(EncryptedMember, SlotsZeroAndOneStoreDifferentCiphertext) {
  MemberOnDisk slot0(true, 0);
  MemberOnDisk slot1(true, 1);
  const auto data = pattern(4096, 5);
  slot0.member.write(8192, data.data(), 4096);
  slot1.member.write(8192, data.data(), 4096);
  EXPECT_NE(slot0.disk->peek(8192, 4096), slot1.disk->peek(8192, 4096));
  // Tweak values 2 and 2 | 1 << 56 for unit 2.
  XtsCipher cipher(test::fixed_test_key().xts_key());
  for (auto [disk, tweak] :
       {std::pair{slot0.disk, uint64_t{2}}, {slot1.disk, 2 | uint64_t{1} << 56}}) {
    std::vector<uint8_t> expected(4096);
    cipher.encrypt_unit(tweak, ByteSpan(data), MutableByteSpan(expected));
    EXPECT_EQ(disk->peek(8192, 4096), expected);
  }
}

TEST(EncryptedMember, PartialWriteIsReadModifyWriteOfItsUnit) {
  MemberOnDisk m(true);
  const auto before = pattern(4096, 6);
  m.member.write(8192, before.data(), 4096);
  m.disk->clear_calls();

  const auto patch = pattern(100, 7);
  m.member.write(8202, patch.data(), 100);
  EXPECT_EQ(m.disk->calls(),
            (std::vector<DeviceCall>{{K::read, 8192, 4096}, {K::write, 8192, 4096}}));
  std::vector<uint8_t> expected = before;
  std::copy(patch.begin(), patch.end(), expected.begin() + 10);
  EXPECT_EQ(decrypt_stored_unit(*m.disk, 2, 0), expected);
}

TEST(EncryptedMember, WholeUnitWritesReadNothing) {
  MemberOnDisk m(true);
  const auto data = pattern(8192, 8);
  m.member.write(12288, data.data(), 8192);
  // Units 3 and 4, handed to the device together.
  EXPECT_EQ(m.disk->calls(), (std::vector<DeviceCall>{{K::write, 12288, 8192}}));
  EXPECT_EQ(m.disk->peek(8192, 4096), std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(m.disk->peek(20480, 4096), std::vector<uint8_t>(4096, 0));
}

TEST(EncryptedMember, DeviceSeesOnlyWholeAlignedUnits) {
  MemberOnDisk m(true);
  const auto data = pattern(100000, 9);
  m.member.write(8192 + 4095, data.data(), data.size());
  std::vector<uint8_t> back(data.size());
  m.member.read(8192 + 4095, back.data(), back.size());
  for (const DeviceCall& call : m.disk->calls()) {
    EXPECT_EQ(call.offset % 4096, 0u) << test::to_string(call);
    EXPECT_EQ(call.length % 4096, 0u) << test::to_string(call);
  }
  EXPECT_EQ(back, data);
}

// Random writes at unaligned offsets and lengths across unit boundaries, checked against a
// plaintext model through the member and unit by unit through an independent cipher.
TEST(EncryptedMember, RoundTripsAtUnalignedOffsets) {
  constexpr uint64_t kBase = 8192;
  constexpr size_t kSpan = 40 * 4096;
  MemberOnDisk m(true, 7);
  std::vector<uint8_t> model(kSpan, 0);
  std::mt19937 rng(42);
  for (int round = 0; round < 200; ++round) {
    const size_t offset = rng() % kSpan;
    const size_t max_length = std::min<size_t>(kSpan - offset, 3 * 4096 + 2000);
    const size_t length = 1 + rng() % max_length;
    const auto data = pattern(length, static_cast<uint32_t>(round));
    m.member.write(kBase + offset, data.data(), length);
    std::copy(data.begin(), data.end(), model.begin() + offset);

    const size_t read_offset = rng() % kSpan;
    const size_t read_length = 1 + rng() % (kSpan - read_offset);
    std::vector<uint8_t> back(read_length);
    m.member.read(kBase + read_offset, back.data(), read_length);
    ASSERT_TRUE(std::equal(back.begin(), back.end(), model.begin() + read_offset))
        << "round " << round;
  }
  for (uint64_t unit = 2; unit < 2 + kSpan / 4096; ++unit) {
    const auto stored = m.disk->peek(unit * 4096, 4096);
    const uint8_t* want = model.data() + (unit - 2) * 4096;
    if (all_zero(stored.data(), 4096)) {
      EXPECT_TRUE(all_zero(want, 4096)) << unit;
    } else {
      const auto plain = decrypt_stored_unit(*m.disk, unit, 7);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), want)) << unit;
    }
  }
}

TEST(EncryptedMember, LongWritesAndReadsSpanSeveralBatches) {
  MemberOnDisk m(true, 2);
  const auto data = pattern(EncryptedTransferScratch::kBatchUnits * 4096 * 3 + 777, 10);
  m.member.write(16384 + 33, data.data(), data.size());
  std::vector<uint8_t> back(data.size());
  m.member.read(16384 + 33, back.data(), back.size());
  EXPECT_EQ(back, data);
  const auto unit5 = decrypt_stored_unit(*m.disk, 5, 2);
  EXPECT_TRUE(std::equal(unit5.begin(), unit5.end(), data.begin() + (5 * 4096 - 16384 - 33)));
}

// Whole units go to the cipher in runs: a read of many units splits its runs at never-written
// units (zero plaintext, not decrypted) and after 64 units, and a write encrypts what fills its
// device batch; the bytes and the device calls are those of one unit at a time.
TEST(EncryptedMember, WholeUnitRunsAroundNeverWrittenUnits) {
  constexpr uint64_t kFirst = 2, kUnits = 150;
  MemberOnDisk m(true, 4);
  std::vector<uint8_t> model(kUnits * 4096, 0);
  // Written: units 0 to 69 of the span, 71 and 72, and 74 to 149; 70 and 73 never.
  for (auto [from, to] : {std::pair<uint64_t, uint64_t>{0, 70}, {71, 73}, {74, kUnits}}) {
    const auto data = pattern((to - from) * 4096, static_cast<uint32_t>(from));
    m.disk->clear_calls();
    m.member.write((kFirst + from) * 4096, data.data(), data.size());
    std::copy(data.begin(), data.end(), model.begin() + from * 4096);
    std::vector<DeviceCall> expected;
    for (uint64_t at = from; at < to; at += EncryptedTransferScratch::kBatchUnits) {
      const uint64_t n = std::min<uint64_t>(EncryptedTransferScratch::kBatchUnits, to - at);
      expected.push_back({K::write, (kFirst + at) * 4096, n * 4096});
    }
    EXPECT_EQ(m.disk->calls(), expected) << from;
  }
  EXPECT_TRUE(all_zero(m.disk->peek((kFirst + 70) * 4096, 4096).data(), 4096));
  for (uint64_t unit : {kFirst, kFirst + 69, kFirst + 71, kFirst + 74, kFirst + 149}) {
    const auto plain = decrypt_stored_unit(*m.disk, unit, 4);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), model.begin() + (unit - kFirst) * 4096))
        << unit;
  }
  std::vector<uint8_t> back(model.size(), 0xEE);
  m.member.read(kFirst * 4096, back.data(), back.size());
  EXPECT_EQ(back, model);
  // The journal's rule on a run whose units have sectors stored as zeros, one unit after another.
  const std::vector<uint8_t> zero_sector(512, 0);
  for (uint64_t unit : {0, 1, 69, 71, 74}) {
    m.disk->poke((kFirst + unit) * 4096 + 1024, zero_sector.data(), 512);
    std::fill_n(model.begin() + unit * 4096 + 1024, 512, uint8_t{0});
  }
  m.member.read_journal(kFirst * 4096, back.data(), back.size());
  EXPECT_EQ(back, model);
}

TEST(EncryptedMember, ReadPastTheEndFails) {
  MemberOnDisk m(true);
  std::vector<uint8_t> back(8192);
  expect_error([&] { m.member.read(kSize - 4096, back.data(), back.size()); },
               "member image read failed", ErrorCode::io);
}

// The plaintext scratch is wiped when a device call fails after a unit has been decrypted.
class ScratchWipe : public testing::Test {
 protected:
  ScratchWipe() {
    auto disk = std::make_shared<test::MemoryDisk>(kSize);
    disk_ = disk;
    auto failing = std::make_unique<test::FailingDevice>(std::make_unique<test::MemoryDevice>(disk),
                                                         test::FailurePlan{});
    device_ = failing.get();
    member_ = std::make_unique<PoolMember>(std::move(failing), false);
    member_->header.encrypted = true;
    member_->attach_cipher(test::fixed_test_key());
    const auto data = pattern(4 * 4096, 11);
    member_->write(8192, data.data(), data.size());
    std::memset(scratch_.plaintext, 0xCC, sizeof scratch_.plaintext);
  }
  std::shared_ptr<test::MemoryDisk> disk_;
  test::FailingDevice* device_;
  std::unique_ptr<PoolMember> member_;
  EncryptedTransferScratch scratch_;
};

TEST_F(ScratchWipe, FailedWrite) {
  device_->set_plan({.fail_write_at = device_->writes() + 1});
  const auto before = disk_->peek(8192, 4 * 4096);
  const auto patch = pattern(100, 12);
  expect_error(
      [&] {
        encrypted_write(*device_, *member_->cipher, 0, 8202, patch.data(), patch.size(), scratch_);
      },
      "member image write failed", ErrorCode::io);
  EXPECT_TRUE(all_zero(scratch_.plaintext, sizeof scratch_.plaintext));
  EXPECT_EQ(disk_->peek(8192, 4 * 4096), before);
}

TEST_F(ScratchWipe, FailedReadAfterADecryptedUnit) {
  device_->set_plan({.fail_read_at = device_->reads() + 2});
  std::vector<uint8_t> back(5000);
  expect_error(
      [&] {
        encrypted_read(*device_, *member_->cipher, 0, 8300, back.data(), back.size(), scratch_);
      },
      "member image read failed", ErrorCode::io);
  EXPECT_TRUE(all_zero(scratch_.plaintext, sizeof scratch_.plaintext));
}

TEST_F(ScratchWipe, FailedReadOfThePartlyCoveredUnitOfAWrite) {
  device_->set_plan({.fail_read_at = device_->reads() + 2});
  const auto data = pattern(2 * 4096, 13);
  // Unit 2 is read and patched, then reading unit 4 fails.
  expect_error(
      [&] {
        encrypted_write(*device_, *member_->cipher, 0, 8192 + 10, data.data(), data.size(),
                        scratch_);
      },
      "member image read failed", ErrorCode::io);
  EXPECT_TRUE(all_zero(scratch_.plaintext, sizeof scratch_.plaintext));
}

TEST_F(ScratchWipe, SuccessfulTransfers) {
  std::vector<uint8_t> back(5000);
  encrypted_read(*device_, *member_->cipher, 0, 8300, back.data(), back.size(), scratch_);
  EXPECT_TRUE(all_zero(scratch_.plaintext, sizeof scratch_.plaintext));
  std::memset(scratch_.plaintext, 0xCC, sizeof scratch_.plaintext);
  encrypted_write(*device_, *member_->cipher, 0, 8300, back.data(), back.size(), scratch_);
  EXPECT_TRUE(all_zero(scratch_.plaintext, sizeof scratch_.plaintext));
}

TEST(PoolMemberSync, FlushesTheDeviceAndPassesFailuresOn) {
  auto disk = std::make_shared<test::MemoryDisk>(kSize);
  PoolMember member(
      std::make_unique<test::FailingDevice>(std::make_unique<test::MemoryDevice>(disk),
                                            test::FailurePlan{.fail_flush_at = 2}),
      true);
  member.sync();
  EXPECT_EQ(disk->flushes(), 1u);
  expect_error([&] { member.sync(); }, "member image durable flush failed", ErrorCode::io);
  EXPECT_EQ(disk->flushes(), 1u);
}

TEST(PoolMemberCipher, AttachReplacesTheCipher) {
  MemberOnDisk m(true, 0, 1);
  const auto data = pattern(4096, 14);
  m.member.write(8192, data.data(), 4096);
  m.member.attach_cipher(test::fixed_test_key(2));
  std::vector<uint8_t> back(4096);
  m.member.read(8192, back.data(), 4096);
  EXPECT_NE(back, data);
  m.member.attach_cipher(test::fixed_test_key(1));
  m.member.read(8192, back.data(), 4096);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace korven
