// Growing v6 pools into larger copies on real sparse images: the copy and its verification,
// the moved checksum pages, encrypted pools, and every refusal, none of which touches the
// sources or removes a destination already made.
#include "engine/pool/grow_pool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/utf.h"
#include "engine/layout/data_area.h"
#include "engine/pool/format_pool.h"
#include "engine/space/data_checksum.h"
#include "engine/state/pool.h"
#include "platform/win_error.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/folder_flush_watch.h"
#include "tests/support/engine/image_pool.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::expect_error;

constexpr uint64_t kBlock = 4096;
constexpr uint64_t k384 = 384 * kMiB;
constexpr uint64_t k512 = 512 * kMiB;
// This is the v6 data_offset of 256 MiB, where file data starts on every member.
constexpr uint64_t kData = 0x10000000;

ByteSpan pw(std::string_view password) {
  return ByteSpan(password);
}

// Each byte is seed + 13·i + i/4096 mod 256. Since 13·4096 is a multiple of 256, the i/4096 term
// makes block k start one higher than block k-1 (i=0 gives seed, i=4096 gives seed+1), so a block
// copied to the wrong place does not match.
std::vector<uint8_t> pattern(size_t length, uint8_t seed) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(seed + i * 13 + i / 4096);
  return out;
}

// The files of a pool with their contents, in path order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> contents(const Pool& pool) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
  for (const DirectoryEntry& entry : pool.list_entries()) {
    // Entries of size 0 skip read_file and keep an empty vector.
    std::vector<uint8_t> data(entry.metadata.size);
    if (!data.empty()) pool.read_file(entry.path, 0, data);
    all.emplace_back(entry.path, std::move(data));
  }
  return all;
}

// The parts of a 384 MiB member that a pool writes: headers and journal starts, both
// checkpoint slots, the first MiBs of data and the checksum area.
std::vector<uint8_t> written_parts(const std::u16string& path) {
  std::vector<uint8_t> all;
  // 0x2002000 is 8192 + 32 MiB, the second journal half, and 0x4002000 is 8192 + 64 MiB, just past
  // the journal. The last part is the final MiB of the 384 MiB image.
  const std::pair<uint64_t, uint64_t> parts[] = {{0, 128 * 1024},        {0x2002000, kBlock},
                                                 {0x4002000, 64 * 1024}, {0xA001000, 64 * 1024},
                                                 {kData, 4 * kMiB},      {k384 - kMiB, kMiB}};
  for (const auto& [offset, length] : parts) {
    const std::vector<uint8_t> bytes = test::read_image(path, offset, length);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

class GrowPool : public testing::Test {
 protected:
  std::u16string src(size_t i) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", return dir_.win("s" + std::to_string(i) + ".img"));
  }
  std::u16string dst(size_t i) {
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", return dir_.win("d" + std::to_string(i) + ".img"));
  }
  std::vector<std::u16string> sources(size_t count) {
    std::vector<std::u16string> list;
    for (size_t i = 0; i < count; ++i) list.push_back(src(i));
    return list;
  }
  std::vector<std::u16string> destinations(size_t count) {
    std::vector<std::u16string> list;
    for (size_t i = 0; i < count; ++i) list.push_back(dst(i));
    return list;
  }
  // Entries s_i -> d_i for `count` members, all at `size`.
  std::vector<GrowMemberSpec> entries(size_t count, uint64_t size) {
    std::vector<GrowMemberSpec> list;
    for (size_t i = 0; i < count; ++i) list.push_back({src(i), dst(i), size});
    return list;
  }
  // A plain v6 pool of `count` 384 MiB members with a few files spread over the members.
  void make_pool(size_t count) {
    // The sizes straddle block boundaries: kMiB + 5 ends 5 bytes into a block, 70000 is not a
    // multiple of 4096, and z fills exactly three blocks. The pool goes out of scope on return, so
    // tests reopen the sources.
    format_v6(sources(count), k384);
    Pool pool = Pool::open_v6(sources(count));
    pool.create_directory("d");
    pool.create_file("x");
    pool.write_file("x", 0, pattern(kMiB + 5, 1));
    pool.create_file("d/y");
    pool.write_file("d/y", 0, pattern(70000, 2));
    pool.create_file("z");
    pool.write_file("z", 0, pattern(3 * kBlock, 3));
  }
  // The default of 4 covers every destination name most tests use, d0 to d3.
  void expect_no_destination(size_t count = 4) {
    for (size_t i = 0; i < count; ++i) {
      KORVEN_GCC_FALSE_POSITIVE(
          "-Wrestrict",
          EXPECT_FALSE(test::host_exists(dir_.host("d" + std::to_string(i) + ".img"))));
    }
  }

  test::TempDir dir_;
};

TEST_F(GrowPool, GrowsOneMemberOfThreeIntoACopyWithTheSameFilesAndMoreRoom) {
  make_pool(3);
  std::vector<std::vector<uint8_t>> before;
  // Raw bytes of each source's written regions, used afterwards to show that the grow never wrote
  // a source.
  for (size_t i = 0; i < 3; ++i) before.push_back(written_parts(src(i)));
  // The four entries are the directory d and the files x, d/y and z.
  const auto files = contents(Pool::open_v6_read_only(sources(3)));
  ASSERT_EQ(files.size(), 4u);

  // Member 0, which holds data and checksum pages, grows; the list is in another order.
  std::vector<GrowMemberSpec> list = entries(3, k384);
  list[0].new_size = k512;
  // Even in shuffled order, each entry still pairs its source with its own destination and size.
  grow_v6({list[2], list[0], list[1]}, ByteSpan());

  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(written_parts(src(i)), before[i]) << "source " << i << " was written";
    KORVEN_GCC_FALSE_POSITIVE(
        "-Wrestrict",
        EXPECT_EQ(test::host_file_size(dir_.host("s" + std::to_string(i) + ".img")), k384));
  }
  {
    const Pool source = Pool::open_v6_read_only(sources(3));
    EXPECT_EQ(source.scrub(), 0u);
  }

  EXPECT_EQ(test::host_file_size(dir_.host("d0.img")), k512);
  // Only chunks holding data were written: the copy stays sparse.
  EXPECT_LT(test::host_allocated_bytes(dir_.host("d0.img")), 32 * kMiB);
  const MemberHeader header = test::image_header(dst(0), layout_v6);
  const MemberHeader old_header = test::image_header(src(0), layout_v6);
  EXPECT_EQ(header.member_size, k512);
  // The copy keeps the member and pool ids; only the size changes.
  EXPECT_EQ(header.member_id, old_header.member_id);
  EXPECT_EQ(header.pool_id, old_header.pool_id);
  for (size_t i = 0; i < 3; ++i) {
    // Every destination's manifest records the new size of member 0 and the unchanged size of
    // member 1.
    EXPECT_EQ(test::image_header(dst(i), layout_v6).manifest[0].size, k512);
    EXPECT_EQ(test::image_header(dst(i), layout_v6).manifest[1].size, k384);
  }
  // The old checksum area of the grown member is data space now and reads as zeros; the
  // unchanged members keep theirs where it was.
  const uint64_t old_area = checksum_area_start(6, k384);
  EXPECT_EQ(test::read_image(dst(0), old_area, k384 - old_area),
            std::vector<uint8_t>(k384 - old_area, 0));
  EXPECT_EQ(test::read_image(dst(1), old_area, k384 - old_area),
            test::read_image(src(1), old_area, k384 - old_area));

  Pool copy = Pool::open_v6(destinations(3));
  EXPECT_EQ(contents(copy), files);
  // The capacity is the data areas of three 384 MiB members plus what member 0 gains between
  // data_area_end at 384 MiB and at 512 MiB.
  EXPECT_EQ(copy.capacity_bytes(),
            3 * (data_area_end(6, k384) - kData) + data_area_end(6, k512) - data_area_end(6, k384));
  EXPECT_EQ(copy.scrub(), 0u);
  // A write into z's second block followed by a scrub that returns 0 shows the copy takes changes
  // with its moved checksum pages.
  copy.write_file("z", kBlock, pattern(kBlock, 9));  // the copy takes changes
  EXPECT_EQ(copy.scrub(), 0u);
}

TEST_F(GrowPool, AnEncryptedPoolGrowsWithItsPasswordAndItsPagesMoveUnderTheCipher) {
  format_v6(sources(1), k384);
  // A test helper turns the formatted pool into an encrypted one before any file is written.
  test::encrypt_formatted_v6_pool(sources(1), "pw");
  {
    Pool pool = Pool::open_v6_encrypted(sources(1), pw("pw"));
    pool.create_file("f");
    pool.write_file("f", 0, pattern(600 * kBlock, 4));  // two checksum groups
  }
  // 64 KiB is 16 blocks, a block multiple above the current size.
  const std::vector<GrowMemberSpec> list{{src(0), dst(0), k384 + 64 * 1024}};
  // Both password failures are access_denied, and each is found before any destination is created.
  expect_error([&] { grow_v6(list, pw("wrong")); }, "invalid pool password or encrypted header",
               ErrorCode::access_denied);
  expect_error([&] { grow_v6(list, ByteSpan()); }, "encrypted pool requires a password",
               ErrorCode::access_denied);
  expect_no_destination();

  // 64 KiB more keeps 64 checksum groups, so the new pages overlap the old area.
  grow_v6(list, pw("pw"));
  EXPECT_TRUE(test::image_header(dst(0), layout_v6).encrypted);
  Pool copy = Pool::open_v6_encrypted_read_only(destinations(1), pw("pw"));
  std::vector<uint8_t> back(600 * kBlock);
  // read_file returns the number of bytes read, here all 600 blocks.
  EXPECT_EQ(copy.read_file("f", 0, back), back.size());
  EXPECT_EQ(back, pattern(600 * kBlock, 4));
  EXPECT_EQ(copy.scrub(), 0u);
}

TEST_F(GrowPool, APlainPoolIgnoresAPassword) {
  format_v6(sources(1), k384);
  // A password given for an unencrypted pool is not an error.
  grow_v6({{src(0), dst(0), k512}}, pw("unused"));
  EXPECT_EQ(Pool::open_v6_read_only(destinations(1)).capacity_bytes(),
            data_area_end(6, k512) - kData);
}

TEST_F(GrowPool, EntriesAreRefusedBeforeAnythingIsOpenedOrCreated) {
  test::write_host_file(dir_.host("taken.img"), "x");
  // Builds a list with one entry.
  const auto one = [&](std::u16string source, std::u16string destination, uint64_t size) {
    return std::vector<GrowMemberSpec>{{std::move(source), std::move(destination), size}};
  };
  std::vector<GrowMemberSpec> seventeen;
  // None of these sources exists, so refusing seventeen entries for their count shows the count is
  // checked before any source is opened.
  for (int i = 0; i < 17; ++i) seventeen.push_back({src(i), dst(i), k512});
  const std::u16string upper_source = dir_.win("S0.IMG");
  // sub\..\s0.img names s0.img, so this destination collides with the source.
  const std::u16string dotted_source = dir_.win("sub") + u"\\..\\s0.img";
  const struct {
    std::vector<GrowMemberSpec> list;
    const char* message;
    ErrorCode code;
  } cases[] = {
      {{}, "grow needs every v6 member", ErrorCode::invalid_argument},
      {seventeen, "grow needs every v6 member", ErrorCode::invalid_argument},
      {one(src(0), dst(0), k384 - kBlock), "invalid expanded member size",
       ErrorCode::invalid_argument},
      {one(src(0), dst(0), k512 + 1), "invalid expanded member size", ErrorCode::invalid_argument},
      {one(u"", dst(0), k512), "empty grow path", ErrorCode::invalid_argument},
      {one(src(0), u"", k512), "empty grow path", ErrorCode::invalid_argument},
      {one(src(0), upper_source, k512), "grow paths must be distinct", ErrorCode::invalid_argument},
      {one(src(0), dotted_source, k512), "grow paths must be distinct",
       ErrorCode::invalid_argument},
      {{{src(0), dst(0), k512}, {src(1), src(0), k512}},
       "grow paths must be distinct",
       ErrorCode::invalid_argument},
      {{{src(0), dst(0), k512}, {src(1), dst(1), k512}, {dst(1), dst(2), k512}},
       "grow paths must be distinct",
       ErrorCode::invalid_argument},
      {one(src(0), dir_.win("taken.img"), k512), "expanded destination already exists",
       ErrorCode::already_exists},
  };
  // Besides case and dot-dot spellings, a destination may not equal another entry's source, and a
  // source may not equal another entry's destination. Only an existing destination gives
  // already_exists; every other refusal is invalid_argument.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expect_error([&] { grow_v6(c.list, ByteSpan()); }, c.message, c.code);
  }
  // 17 checks d0 to d16, the names the seventeen entries would have used.
  expect_no_destination(17);
}

TEST_F(GrowPool, ASourceThatIsIncompleteUnhealthyOrNotGrowingIsRefusedWithoutCreatingAnything) {
  make_pool(3);
  const auto refuse = [&](std::vector<GrowMemberSpec> list, const char* message, ErrorCode code) {
    SCOPED_TRACE(message);
    expect_error([&] { grow_v6(list, ByteSpan()); }, message, code);
    expect_no_destination();
  };
  // Two entries for a three-member pool do not match the manifest and are reported as corrupt.
  refuse({{src(0), dst(0), k512}, {src(1), dst(1), k512}}, "members do not match pool manifest",
         ErrorCode::corrupt);
  std::vector<GrowMemberSpec> list = entries(3, k384);
  // Equal sizes everywhere mean that no member grows.
  refuse(list, "no member size increased", ErrorCode::invalid_argument);
  list[0].new_size = k512;
  // One member growing does not excuse another falling below the 384 MiB minimum.
  list[2].new_size = k384 - kBlock;
  refuse(list, "invalid expanded member size", ErrorCode::invalid_argument);

  // A member larger than its grow size: the shrink is refused once the headers are read.
  test::TempDir big;
  // A separate folder keeps q0 apart from the s and d images.
  const std::vector<std::u16string> q{big.win("q0")};
  format_v6(q, k512);
  expect_error(
      [&] {
        // k384 + kMiB is a valid v6 size on its own; only comparing it with q0's 512 MiB header
        // refuses it.
        grow_v6({{q[0], dst(0), k384 + kMiB}}, ByteSpan());
      },
      "grow cannot shrink a member", ErrorCode::invalid_argument);
  expect_no_destination();

  // A damaged data block of file x.
  const std::vector<uint8_t> block = test::read_image(src(0), kData, kBlock);
  std::vector<uint8_t> bad = block;
  // Flipping one bit of x's first block is enough for a refusal. The block is restored right
  // after, so the next case starts from a healthy pool.
  bad[100] ^= 1;
  test::write_image(src(0), kData, bad);
  list = entries(3, k384);
  // Member 1 grows, so the size checks pass and only the health check can refuse.
  list[1].new_size = k512;
  refuse(list, "source pool needs repair or has damaged data", ErrorCode::corrupt);
  test::write_image(src(0), kData, block);

  // The last record on only one member: an incomplete final commit.
  {
    // Creating a file in a read-write open commits one more journal record.
    Pool pool = Pool::open_v6(sources(3));
    pool.create_file("late");
  }
  // The record of "late" is the last one before the terminator of the first journal half.
  const std::vector<uint8_t> zero(kBlock, 0);
  // The scan starts at the journal offset and advances while the next block is nonzero, so `late`
  // ends on the last written block. With records at 8192 and 12288 and zeros at 16384, late stays
  // 12288.
  uint64_t late = 8192;
  while (test::read_image(src(1), late + kBlock, kBlock) != zero) late += kBlock;
  // Zeroing that block on member 1 alone leaves the final commit incomplete across the members.
  test::write_image(src(1), late, std::vector<uint8_t>(kBlock, 0));
  refuse(list, "source pool needs repair or has damaged data", ErrorCode::corrupt);
}

TEST_F(GrowPool, DestinationsMadeBeforeAFailureStayOnDisk) {
  make_pool(2);
  // The second destination's folder does not exist: its image cannot be created, after the
  // first destination was made and copied.
  std::vector<GrowMemberSpec> list = entries(2, k512);
  // The missing folder lets d1 pass the checks and fail only at creation.
  list[1].destination_path = dir_.win("missing") + u"\\d1.img";
  expect_error([&] { grow_v6(list, ByteSpan()); },
               "cannot create new member image: " + utf16_to_utf8(list[1].destination_path),
               ErrorCode::io);
  // d0 was created and sized to 512 MiB before d1 failed, and it is not removed.
  EXPECT_TRUE(test::host_exists(dir_.host("d0.img")));
  EXPECT_EQ(test::host_file_size(dir_.host("d0.img")), k512);

  // Retrying the same list now finds d0 present and refuses.
  expect_error([&] { grow_v6(entries(2, k512), ByteSpan()); },
               "expanded destination already exists", ErrorCode::already_exists);
  // After both failures, the source still scrubs to 0.
  const Pool source = Pool::open_v6_read_only(sources(2));
  EXPECT_EQ(source.scrub(), 0u);
}

TEST_F(GrowPool, TheFoldersOfTheCopiesAreFlushedOnceAndAFailedFlushFailsTheGrow) {
  make_pool(3);
  std::filesystem::create_directory(dir_.host("sub"));
  std::vector<GrowMemberSpec> list = entries(3, k512);
  // Placing d1 in sub means two folders must be flushed.
  list[1].destination_path = dir_.win("sub\\d1.img");
  {
    test::FolderFlushWatch watch;
    grow_v6(list, ByteSpan());
    // d0 and d2 share the temporary folder, which is flushed only once.
    EXPECT_EQ(watch.folders(), (std::vector<std::u16string>{dir_.win(), dir_.win("sub")}));
  }

  // Each round needs new names, since a grow refuses existing destinations.
  for (GrowMemberSpec& entry : list) entry.destination_path += u".again";
  test::FolderFlushWatch failing(platform::kErrorWriteFault);
  try {
    grow_v6(list, ByteSpan());
    ADD_FAILURE() << "grow succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), 29);
    EXPECT_EQ(std::string(e.what()).rfind("cannot flush member image folder", 0), 0u) << e.what();
  }
  // The flush fails after the copies are written, so d0.img.again remains on disk.
  EXPECT_TRUE(test::host_exists(dir_.host("d0.img.again")));

  // A share that cannot flush folders leaves a complete copy.
  for (GrowMemberSpec& entry : list) entry.destination_path += u".share";
  {
    // Appending again gives names such as d0.img.again.share.
    test::FolderFlushWatch share(platform::kErrorNotSupported);
    grow_v6(list, ByteSpan());
  }
  std::vector<std::u16string> copies;
  for (const GrowMemberSpec& entry : list) copies.push_back(entry.destination_path);
  // Under the not-supported answer the grow completes, and its copies scrub to 0.
  EXPECT_EQ(Pool::open_v6_read_only(copies).scrub(), 0u);
}

}  // namespace
}  // namespace korven
