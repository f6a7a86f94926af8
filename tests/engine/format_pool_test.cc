// Formatting image pools: the refusals that come before any file exists, what each version
// lays down on new sparse images, and what a format that stops early leaves behind.
#include "engine/pool/format_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf.h"
#include "crypto/derived_key.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/member/disk_image.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "platform/win_error.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/folder_flush_watch.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;

// These equal the minimum member sizes the layout table gives v5/v6 (384 MiB) and v4 (512 MiB).
constexpr uint64_t k384 = 384 * kMiB;
constexpr uint64_t k512 = 512 * kMiB;

// Wraps the image in a PoolMember and reads its header against `layout`, so a test can inspect the
// header fields of a freshly formatted image.
std::unique_ptr<PoolMember> open_member(const std::u16string& path, const FormatLayout& layout) {
  auto member = std::make_unique<PoolMember>(std::make_unique<DiskImage>(path, false, true), false);
  member->read_header(layout);
  return member;
}

// Reads through the device itself, so on an encrypted member this returns the stored ciphertext,
// unlike PoolMember::read.
std::vector<uint8_t> stored_bytes(MemberDevice& device, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> bytes(length);
  device.read(offset, bytes.data(), length);
  return bytes;
}

bool all_zero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Whether the image at `path` (not open elsewhere) stores only zeros there.
bool zero_in_image(const std::u16string& path, uint64_t offset, uint64_t length) {
  DiskImage image(path, false, true);
  return all_zero(stored_bytes(image, offset, length));
}

class FormatPool : public testing::Test {
 protected:
  // Builds `count` Windows-style paths stem0.img, stem1.img and so on in the temporary folder;
  // paths(2) gives m0.img and m1.img.
  std::vector<std::u16string> paths(int count, const std::string& stem = "m") {
    std::vector<std::u16string> list;
    for (int i = 0; i < count; ++i) list.push_back(dir_.win(stem + std::to_string(i) + ".img"));
    return list;
  }
  // Expects the refusal and that no image exists afterwards.
  void expect_refused(const std::function<void()>& format, const std::string& message,
                      ErrorCode code = ErrorCode::invalid_argument) {
    expect_error(format, message, code);
    // 17 covers the longest list refused here, paths(17), so m0.img through m16.img must all be
    // absent.
    for (int i = 0; i < 17; ++i) {
      KORVEN_GCC_FALSE_POSITIVE(
          "-Wrestrict",
          EXPECT_FALSE(test::host_exists(dir_.host("m" + std::to_string(i) + ".img"))));
    }
  }

  test::TempDir dir_;
};

TEST_F(FormatPool, MemberCountsAndSizesPerVersion) {
  const std::string v4_geometry = "unsupported v4-v6 image geometry";
  // One member is too few for v4 and v5. v6 accepts a single member in later tests, so its refusal
  // below comes from having 17 members.
  expect_refused([&] { format_v4(paths(1), k512); }, v4_geometry);
  expect_refused([&] { format_v5(paths(1), k384); }, v4_geometry);
  expect_refused([&] { format_v6(paths(17), k384); }, v4_geometry);
  expect_refused([&] { format_v4(paths(17), k512); }, v4_geometry);
  expect_refused([&] { format_v3(paths(17), 256 * kMiB); }, "unsupported v3 image geometry");
  expect_refused([&] { format_v3(paths(1), 256 * kMiB); }, "unsupported v3 image geometry");
  // v4 needs 512 MiB per member, so 384 MiB is too small. 384 MiB - 4096 falls under v6's 384 MiB
  // minimum.
  expect_refused([&] { format_v4(paths(2), k384); }, v4_geometry);
  expect_refused([&] { format_v6(paths(1), k384 - 4096); }, v4_geometry);
  // 384 MiB + 1 is not a multiple of the 4096-byte block. 2^63 is refused as a geometry error, not
  // a capacity error.
  expect_refused([&] { format_v5(paths(2), k384 + 1); }, v4_geometry);
  expect_refused([&] { format_v6(paths(1), uint64_t{1} << 63); }, v4_geometry);
  // v3 sizes must also be block multiples, and 256 MiB + 512 is not.
  expect_refused([&] { format_v3(paths(2), 256 * kMiB + 512); }, "unsupported v3 image geometry");
  // v2 rejects 256 MiB + 1 with its own message. v1, with block size 1, accepts 8 MiB + 1 in a
  // later test and refuses only sizes under its 8 MiB minimum.
  expect_refused([&] { format_v2(dir_.win("m0.img"), dir_.win("m1.img"), 256 * kMiB + 1); },
                 "unsupported member image size");
  expect_refused([&] { format_v1(dir_.win("m0.img"), dir_.win("m1.img"), 8 * kMiB - 1); },
                 "unsupported member image size");

  // A mixed list is judged member by member.
  expect_refused(
      [&] {
        // The first spec alone would pass; the one-byte shortfall of the second refuses the whole
        // format before either image is created.
        format_v6_specs({{dir_.win("m0.img"), k384}, {dir_.win("m1.img"), k384 - 1}});
      },
      v4_geometry);
}

TEST_F(FormatPool, CapacityThatOverflowsIsRefused) {
  // 2^63 - 4096 is a block multiple above every minimum, so only the sum can fail: twice it is
  // 2^64 - 8192, three times it is more than 2^64.
  const uint64_t huge = (uint64_t{1} << 63) - 4096;
  // Two members stay just inside 64 bits; the third passes it.
  expect_refused([&] { format_v4(paths(3), huge); }, "v4-v6 image capacity exceeds range");
  // For the same sizes, v3 reports its geometry refusal instead of a capacity message.
  expect_refused([&] { format_v3(paths(3), huge); }, "unsupported v3 image geometry");
}

TEST_F(FormatPool, PathsMustBeNewAndDistinct) {
  // A one-byte file makes taken.img an existing path that the format must not overwrite.
  test::write_host_file(dir_.host("taken.img"), "x");
  const std::u16string taken = dir_.win("taken.img");
  expect_refused(
      [&] {
        format_v6({dir_.win("m0.img"), taken}, k384);
      },
      "v4 format requires new image paths");
  expect_refused(
      [&] {
        // An empty path counts as not new and gets the same refusal.
        format_v6({dir_.win("m0.img"), u""}, k384);
      },
      "v4 format requires new image paths");
  expect_refused(
      [&] {
        format_v3({dir_.win("m0.img"), taken}, 256 * kMiB);
      },
      "v3 format requires new image paths");
  // Versions 1 and 2 take exactly two paths and give one message for both an existing and a
  // repeated path.
  expect_refused([&] { format_v2(dir_.win("m0.img"), taken, 256 * kMiB); },
                 "format requires two new, distinct image paths");
  expect_refused([&] { format_v1(dir_.win("m0.img"), dir_.win("m0.img"), 8 * kMiB); },
                 "format requires two new, distinct image paths");

  // Neither spelling exists on disk, so only the distinctness check can catch them. The upper-case
  // name differs only in case, and sub\..\m0.img names m0.img although sub does not exist.
  const std::u16string upper = dir_.win("M0.IMG");
  const std::u16string dotted = dir_.win("sub\\..\\m0.img");
  expect_refused(
      [&] {
        format_v5({dir_.win("m0.img"), upper}, k384);
      },
      "v4 image paths must be distinct");
  expect_refused(
      [&] {
        format_v6({dir_.win("m0.img"), dotted}, k384);
      },
      "v4 image paths must be distinct");
  expect_refused(
      [&] {
        // .\m0.img resolves to m0.img as well.
        format_v3({dir_.win("m0.img"), dir_.win(".\\m0.img")}, 256 * kMiB);
      },
      "v3 image paths must be distinct");
}

TEST_F(FormatPool, TwoImagePoolsCompareTheirPathsAsText) {
  // Paths that differ only in case pass the plain comparison; the second image then names
  // the first file and cannot be created, and the first stays on disk, still empty.
  expect_error([&] { format_v2(dir_.win("m0.img"), dir_.win("M0.img"), 256 * kMiB); },
               "cannot create new member image: " + utf16_to_utf8(dir_.win("M0.img")),
               ErrorCode::io);
  // The creation failure is reported as io and names the failing path converted to UTF-8.
  EXPECT_TRUE(test::host_exists(dir_.host("m0.img")));
  EXPECT_EQ(test::host_file_size(dir_.host("m0.img")), 0u);
}

TEST_F(FormatPool, EncryptionNeedsV6AndAPassword) {
  // An empty ByteSpan counts as a missing password.
  expect_refused([&] { format_v6_encrypted(paths(1), k384, ByteSpan()); },
                 "encrypted format requires a password");
  expect_refused(
      [&] {
        // Asking for encryption with a v4 or v5 layout gets the same refusal message even though a
        // password is supplied.
        format_v4_to_v6_members(make_member_image_specs(paths(2), k512), layout_v4,
                                ByteSpan(std::string_view("pw")), true);
      },
      "encrypted format requires a password");
  expect_refused(
      [&] {
        format_v4_to_v6_members(make_member_image_specs(paths(2), k384), layout_v5,
                                ByteSpan(std::string_view("pw")), true);
      },
      "encrypted format requires a password");
  // A mount hands the password over in a frame of at most 4096 bytes.
  const std::string too_long(4097, 'p');
  // 4097 bytes is one past the limit, and the refusal comes before any image is created.
  expect_refused([&] { format_v6_encrypted(paths(1), k384, ByteSpan(too_long)); },
                 "Korven password must be at most 4096 UTF-8 bytes");
}

#ifdef _WIN32
// Whether another open can read an image while the format still holds it; this gates the header
// check in the folder-flush test.
constexpr bool kImagesReadableWhileHeld = false;
// The Windows build allocates an image's space when it sizes it; the stand-in leaves holes.
constexpr bool kImagesSparse = false;
#else
constexpr bool kImagesReadableWhileHeld = true;
constexpr bool kImagesSparse = true;
#endif

TEST_F(FormatPool, V6LaysDownJournalHalvesAndTheFirstCheckpoint) {
  const auto list = paths(2);
  // The second member is 8192 bytes larger, so its size in each manifest shows which entry is
  // which.
  format_v6_specs({{list[0], k384}, {list[1], k384 + 8192}});

  PoolState state(layout_v6);
  for (size_t slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot);
    KORVEN_GCC_FALSE_POSITIVE(
        "-Wrestrict", const std::string host = dir_.host("m" + std::to_string(slot) + ".img"));
    EXPECT_EQ(test::host_file_size(host), slot == 0 ? k384 : k384 + 8192);
    // Only headers, journal starts and the checkpoint are written, so a 384 MiB sparse image
    // should have under 4 MiB allocated.
    if (kImagesSparse) {
      EXPECT_LT(test::host_allocated_bytes(host), 4 * kMiB);
    }
    auto member = open_member(list[slot], layout_v6);
    EXPECT_EQ(member->header.member_index, slot);
    EXPECT_EQ(member->header.member_count, 2u);
    EXPECT_EQ(member->header.manifest.size(), 2u);
    EXPECT_EQ(member->header.manifest[1].size, k384 + 8192);
    EXPECT_FALSE(member->header.encrypted);
    // A fresh format fills checkpoint slot 0 only, with generation 1, next sequence 1 and journal
    // half 0; slot 1 stays invalid.
    const CheckpointSlot slot0 = read_checkpoint_slot(*member, 0, layout_v6);
    ASSERT_TRUE(slot0.valid);
    EXPECT_EQ(slot0.generation, 1u);
    EXPECT_EQ(slot0.next_sequence, 1u);
    EXPECT_EQ(slot0.half, 0u);
    EXPECT_EQ(slot0.blob.size(), 4 + 1 + 16 + 44 + 4 + 4u);
    EXPECT_FALSE(read_checkpoint_slot(*member, 1, layout_v6).valid);
    state.members.push_back(std::move(member));
  }
  // Both members carry the same pool id, but each has its own member id.
  EXPECT_EQ(state.members[0]->header.pool_id, state.members[1]->header.pool_id);
  EXPECT_NE(state.members[0]->header.member_id, state.members[1]->header.member_id);

  // There is one tail per member, zeroed first, so the values checked below must come from the
  // loaded payload.
  state.data_tails.assign(2, 0);
  state.load_checkpoint_payload(read_checkpoint_slot(*state.members[0], 0, layout_v6).blob);
  const FileMetadata& root = state.root.metadata;
  // The root's four timestamps all equal one nonzero creation time.
  EXPECT_NE(root.creation_time, 0u);
  EXPECT_EQ(root.last_access_time, root.creation_time);
  EXPECT_EQ(root.last_write_time, root.creation_time);
  EXPECT_EQ(root.change_time, root.creation_time);
  EXPECT_EQ(root.attributes, 0x10u);
  // Next file id 2 and no files: the fresh pool holds only the root.
  EXPECT_EQ(state.next_file_id, 2u);
  EXPECT_TRUE(state.files.empty());
  // Each tail is 0x10000000, the 256 MiB data_offset of layout v6, so no member holds data yet.
  EXPECT_EQ(state.data_tails, (std::vector<uint64_t>{0x10000000, 0x10000000}));
}

TEST_F(FormatPool, EarlierVersionsWriteTheirHeadersAndJournalStart) {
  // v1 accepts 8 MiB + 1 because its block size is 1, and the header keeps that exact size.
  format_v1(dir_.win("a1.img"), dir_.win("b1.img"), 8 * kMiB + 1);
  format_v2(dir_.win("a2.img"), dir_.win("b2.img"), 256 * kMiB);
  // paths(3, "c") gives c0.img to c2.img, the three members of the v3 pool.
  format_v3(paths(3, "c"), 256 * kMiB);
  format_v4(paths(2, "d"), k512);
  format_v5(paths(2, "e"), k384);

  auto a1 = open_member(dir_.win("a1.img"), layout_v1);
  auto b1 = open_member(dir_.win("b1.img"), layout_v1);
  EXPECT_EQ(b1->header.member_index, 1u);
  EXPECT_EQ(a1->header.pool_id, b1->header.pool_id);
  EXPECT_EQ(a1->header.member_size, 8 * kMiB + 1);

  auto b2 = open_member(dir_.win("b2.img"), layout_v2);
  EXPECT_EQ(b2->header.member_index, 1u);

  for (int i = 0; i < 3; ++i) {
    KORVEN_GCC_FALSE_POSITIVE(
        "-Wrestrict", auto c = open_member(dir_.win("c" + std::to_string(i) + ".img"), layout_v3));
    EXPECT_EQ(c->header.member_index, i);
    EXPECT_EQ(c->header.member_count, 3u);
  }
  // For v4 and v5 the second member's slot 0 is checked, which shows the checkpoint is written on
  // more than the first image.
  for (const auto& [stem, layout] : {std::pair{"d", &layout_v4}, std::pair{"e", &layout_v5}}) {
    auto member = open_member(dir_.win(std::string(stem) + "1.img"), *layout);
    const CheckpointSlot slot = read_checkpoint_slot(*member, 0, *layout);
    ASSERT_TRUE(slot.valid);
    EXPECT_EQ(slot.blob.size(), 25u);  // tag, count and two tails, no entries
  }
}

TEST_F(FormatPool, EncryptedV6StoresEverythingPastTheHeadersEnciphered) {
  const std::string password = "correct horse";
  format_v6_encrypted(paths(1), k384, ByteSpan(std::string_view(password)));

  auto member = std::make_unique<PoolMember>(
      std::make_unique<DiskImage>(dir_.win("m0.img"), false, true), false);
  member->read_header(layout_v6);
  ASSERT_TRUE(member->header.encrypted);
  // The format stores 600000 iterations and a salt in the header; both are needed to rebuild the
  // key.
  EXPECT_EQ(member->header.kdf_iterations, 600000u);
  // The header MAC is verified with the rebuilt key before the cipher is attached, so the later
  // reads through the member are deciphered.
  const DerivedKey key =
      derive_key(ByteSpan(std::string_view(password)),
                 std::span<const uint8_t, kKeySaltSize>(member->header.kdf_salt), 600000);
  member->verify_header_mac(ByteSpan(key.hmac_key()));
  member->attach_cipher(key);

  // The zero journal blocks are stored as ciphertext, and the slot is readable only deciphered.
  EXPECT_FALSE(all_zero(stored_bytes(*member->device, 0x2000, 4096)));
  EXPECT_FALSE(all_zero(stored_bytes(*member->device, 0x2002000, 4096)));
  // The block is pre-filled with 0xFF, so zeros afterwards show that the deciphered read wrote
  // them.
  std::vector<uint8_t> block(4096, 0xFF);
  member->read(0x2002000, block.data(), block.size());
  EXPECT_EQ(block, std::vector<uint8_t>(4096, 0));
  const CheckpointSlot slot = read_checkpoint_slot(*member, 0, layout_v6);
  EXPECT_TRUE(slot.valid);
  // 0x4002000 is 8192 + 64 MiB, just past the journal. Its first eight stored bytes do not show
  // the slot tag in the clear.
  const std::vector<uint8_t> stored = stored_bytes(*member->device, 0x4002000, 8);
  EXPECT_NE(std::string(stored.begin(), stored.end()), "KRVCP006");
}

TEST_F(FormatPool, FailureMidwayLeavesEarlierImagesSizedAndHeaderless) {
  // The third path lies in a folder that does not exist: it passes the checks (nothing is
  // there) and its creation fails.
  std::vector<std::u16string> list = paths(4);
  // Index 2 places the failure after two images are created and before the fourth.
  list[2] = dir_.win("missing\\m2.img");
  try {
    format_v4(list, k512);
    ADD_FAILURE() << "format succeeded";
  } catch (const Error& e) {
    EXPECT_EQ(e.code, ErrorCode::io);
    EXPECT_EQ(std::string(e.what()).rfind("cannot create new member image: ", 0), 0u);
  }
  // m0 and m1 were created and sized to 512 MiB before the failure, but their first 8192 bytes,
  // the header region ahead of the journal, are still zero: all images are sized before any header
  // is written.
  for (int i : {0, 1}) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                              const std::string host = dir_.host("m" + std::to_string(i) + ".img"));
    EXPECT_EQ(test::host_file_size(host), k512);
    KORVEN_GCC_FALSE_POSITIVE(
        "-Wrestrict",
        EXPECT_TRUE(zero_in_image(dir_.win("m" + std::to_string(i) + ".img"), 0, 8192)));
  }
  // m3 was never reached, so the format stops at the first creation failure.
  EXPECT_FALSE(test::host_exists(dir_.host("m3.img")));
}

TEST_F(FormatPool, EveryVersionFlushesEachFolderOfItsImagesOnceWhenAllIsWritten) {
  // The sub folder must exist for the images placed in it to be created.
  std::filesystem::create_directory(dir_.host("sub"));
  using Paths = std::vector<std::u16string>;
  struct Case {
    const FormatLayout* layout;
    std::function<void(const Paths&)> format;
    int count;
  };
  // v1 and v2 take exactly two images; every other case adds a third.
  const std::vector<Case> cases = {
      {&layout_v1, [](const Paths& p) { format_v1(p[0], p[1], 8 * kMiB); }, 2},
      {&layout_v2, [](const Paths& p) { format_v2(p[0], p[1], 256 * kMiB); }, 2},
      {&layout_v3, [](const Paths& p) { format_v3(p, 256 * kMiB); }, 3},
      {&layout_v4, [](const Paths& p) { format_v4(p, k512); }, 3},
      {&layout_v5, [](const Paths& p) { format_v5(p, k384); }, 3},
      {&layout_v6, [](const Paths& p) { format_v6(p, k384); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout->version);
    // Two images in the temporary folder (one under another spelling of it), one in "sub".
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                              const std::string stem = "v" + std::to_string(c.layout->version));
    Paths list = {dir_.win(stem + "a.img"), dir_.win("sub\\" + stem + "b.img")};
    std::vector<std::string> hosts = {dir_.host(stem + "a.img"),
                                      dir_.host("sub/" + stem + "b.img")};
    if (c.count == 3) {
      list.push_back(dir_.win("sub\\..\\" + stem + "c.img"));
      hosts.push_back(dir_.host(stem + "c.img"));
    }
    // Every header is on disk by the time a folder is flushed: the pool magic opens each image.
    // Windows lets nobody read an image the format still holds without sharing, so the order is
    // checked where that hold is only a lock among the system's own opens.
    test::FolderFlushWatch watch(0, [&] {
      // Where the format's hold blocks other readers, the header check is skipped and only the
      // flushed folders are compared.
      if (!kImagesReadableWhileHeld) return;
      for (const std::string& host : hosts) {
        std::string magic(8, '\0');
        std::ifstream(host, std::ios::binary).read(magic.data(), 8);
        EXPECT_TRUE(std::equal(magic.begin(), magic.end(), c.layout->magic.begin())) << host;
      }
    });
    c.format(list);
    // Each distinct folder is flushed exactly once, in the order it first appears in the list.
    EXPECT_EQ(watch.folders(), (Paths{dir_.win(), dir_.win("sub")}));
  }
}

TEST_F(FormatPool, AFailedFolderFlushFailsTheFormatWithThePlatformError) {
  // Every folder flush is answered with the platform write-fault error.
  test::FolderFlushWatch watch(platform::kErrorWriteFault);
  try {
    format_v6(paths(2), k384);
    ADD_FAILURE() << "format succeeded";
  } catch (const std::system_error& e) {
    // The system_error carries that platform error as its value, and its message starts with the
    // folder-flush text.
    EXPECT_EQ(e.code().value(), 29);
    EXPECT_EQ(std::string(e.what()).rfind("cannot flush member image folder", 0), 0u) << e.what();
  }
  // Both images sit in one folder, so one flush was attempted.
  EXPECT_EQ(watch.folders().size(), 1u);
}

// A network share refuses the folder's flush: the images are complete, so the format stands.
TEST_F(FormatPool, AFolderTheFileSystemCannotFlushLeavesTheFormatComplete) {
  // Access denied and not supported are both treated as a folder the file system cannot flush.
  for (const uint32_t answer : {platform::kErrorAccessDenied, platform::kErrorNotSupported}) {
    SCOPED_TRACE(answer);
    // A stem per answer keeps the second round from meeting the first round's existing images.
    const std::vector<std::u16string> list = paths(2, "share" + std::to_string(answer) + "-");
    {
      test::FolderFlushWatch watch(answer);
      format_v6(list, k384);
      EXPECT_EQ(watch.folders().size(), 1u);
    }
    // With the watch gone, the pool opens read-only and its scrub returns 0.
    EXPECT_EQ(Pool::open_v6_read_only(list).scrub(), 0u);
  }
}

}  // namespace
}  // namespace korven
