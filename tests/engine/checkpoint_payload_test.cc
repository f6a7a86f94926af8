// Checkpoint payload: the writer's bytes, round trips through the reader, and every refusal of
// the reader. Payloads are encoded here independently of the writer, so a layout fault in
// either shows up as a difference.
#include "engine/checkpoint/checkpoint_payload.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "common/fnv.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/memory_pool.h"

namespace korven {
namespace {

using test::expect_error;

// Start of each member's data area as these tests use it. Tails and physical extent offsets below
// it are refused.
constexpr uint64_t kData = 0x10000000;
// Block size of the data area. Tails and extent offsets, logical and physical, are checked against
// multiples of it.
constexpr uint64_t kBlock = 4096;
// A v6 member of 384 MiB has 32640 data blocks in 64 checksum groups.
constexpr uint64_t kV6Groups = 64;

// One namespace entry as encode writes it. The file_id, kind, attributes and times fields are
// written only for v6. The defaults give a file of size 0 with no extents.
struct EntrySpec {
  std::string path;
  uint64_t file_id = 0;
  uint8_t kind = 0;
  uint32_t attributes = 0x80;
  std::array<uint64_t, 4> times = {5, 6, 7, 8};
  uint64_t size = 0;
  std::vector<Extent> extents;
};

// One checksum root, written as member, group, page, crc. Only v6 payloads carry a root list.
struct RootSpec {
  uint8_t member;
  uint64_t group;
  uint8_t page;
  uint64_t crc;
};

// Everything a payload holds. The defaults make an empty v6 payload for one member whose tail lies
// eight blocks into the data area.
struct PayloadSpec {
  uint32_t version = 6;
  std::string tag = "SNP6";
  uint8_t member_count = 1;
  std::vector<uint64_t> tails = {kData + 8 * kBlock};
  uint32_t root_attributes = 0x10;
  std::array<uint64_t, 4> root_times = {1, 2, 3, 4};
  uint64_t next_file_id = 4;
  std::vector<EntrySpec> entries;
  std::vector<RootSpec> roots;
};

// Byte builder that appends integers least significant byte first. The width written comes from
// the C++ type of the argument.
class Bytes {
 public:
  template <typename T>
  Bytes& le(T value) {
    // Shifting by 8 * i takes byte i, counting up from the lowest. For a uint8_t only i = 0 runs.
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes& text(const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  std::vector<uint8_t> out;
};

// Encodes a payload by hand, apart from the writer. The order is: tag, member count, one tail per
// member, then for v6 the root attributes, four times and next file ID. Next come the entry count
// and, per entry, the path length and path, the v6 metadata, the size and the extents. v6 ends
// with a root count and the roots. Tag and member count are written as given, so cases can make
// them disagree with the pool.
std::vector<uint8_t> encode(const PayloadSpec& s) {
  const bool v6 = s.version == 6;
  Bytes b;
  // The tag is written raw with no length, so its own size decides where the member count begins.
  b.text(s.tag).le<uint8_t>(s.member_count);
  for (uint64_t tail : s.tails) b.le(tail);
  if (v6) {
    b.le(s.root_attributes);
    for (uint64_t t : s.root_times) b.le(t);
    b.le(s.next_file_id);
  }
  // Counts are narrowed to 32 bits and path lengths to 16 bits.
  b.le<uint32_t>(static_cast<uint32_t>(s.entries.size()));
  for (const EntrySpec& e : s.entries) {
    b.le<uint16_t>(static_cast<uint16_t>(e.path.size())).text(e.path);
    if (v6) {
      b.le(e.file_id).le(e.kind).le(e.attributes);
      for (uint64_t t : e.times) b.le(t);
    }
    b.le(e.size).le<uint32_t>(static_cast<uint32_t>(e.extents.size()));
    for (const Extent& x : e.extents)
      b.le(x.logical_offset).le(x.physical_offset).le(x.length).le(x.member);
  }
  if (v6) {
    b.le<uint32_t>(static_cast<uint32_t>(s.roots.size()));
    for (const RootSpec& r : s.roots) b.le(r.member).le(r.group).le(r.page).le(r.crc);
  }
  return b.out;
}

// A v6 pool of one member with a directory, a file in it with one block of data, and the
// checksum root that covers that block.
PayloadSpec v6_spec() {
  // Entry fields in order: path, file ID, kind, attributes, four times, size and extents. Extent
  // fields: logical offset, physical offset, length and member. Kind 1 is the directory "d" and
  // kind 0 the file "d/f".
  PayloadSpec s;
  s.entries = {
      {"d", 2, 1, 0x10, {9, 9, 9, 9}, 0, {}},
      {"d/f", 3, 0, 0x80, {5, 6, 7, 8}, 100, {{0, kData + kBlock, 4096, 0}}},
  };
  // Member 0, group 0, page 1: the group that holds the file's block at kData + kBlock. Removing
  // this root makes the load fail.
  s.roots = {{0, 0, 1, 0xABCDEF}};
  return s;
}

// A v4 pool of two members with one file spread over both.
PayloadSpec v4_spec() {
  PayloadSpec s;
  s.version = 4;
  s.tag = "SNP4";
  s.member_count = 2;
  // Member 0's tail is four blocks into the data area and member 1's tail two blocks.
  s.tails = {kData + 4 * kBlock, kData + 2 * kBlock};
  // The first extent takes member 0's first two blocks. The second takes member 1's second block,
  // so the logical size of three blocks is fully mapped.
  s.entries = {
      {"f.bin", 0, 0, 0, {}, 3 * kBlock, {{0, kData, 8192, 0}, {8192, kData + kBlock, 4096, 1}}}};
  return s;
}

// Pool shape to match a spec: one member per tail, with members of 512 MiB for v4 and 384 MiB
// otherwise.
test::MemoryPoolSpec pool_of(const PayloadSpec& s) {
  const FormatLayout* layout = layout_for_version(s.version);
  return {layout, s.tails.size(), s.version == 4 ? 512 * kMiB : 384 * kMiB};
}

// A fresh pool for a spec. disks is declared before state, so it is built first and can be passed
// to the assembly. Both are kept for the pool's lifetime.
struct Loaded {
  explicit Loaded(const PayloadSpec& s)
      : disks(test::make_pool_disks(pool_of(s))),
        state(test::assemble_memory_pool(pool_of(s), disks)) {}
  std::vector<std::shared_ptr<test::MemoryDisk>> disks;
  std::unique_ptr<PoolState> state;
};

// Fixed sizes of an empty payload. The root metadata and next file ID are set before building, and
// a fresh pool then reads them back, so they must travel through the bytes.
TEST(CheckpointPayload, EmptyPoolsHaveTheirFixedSizes) {
  Loaded v6(PayloadSpec{});
  v6.state->root.metadata.creation_time = 111;
  v6.state->root.metadata.change_time = 444;
  v6.state->root.metadata.attributes = 0x12;
  v6.state->next_file_id = 77;
  const std::vector<uint8_t> payload = build_checkpoint_payload(*v6.state);
  // 65 bytes: tag 4 + member count 1 + one tail 8 + root attributes 4 + four root times 32 + next
  // file ID 8 + entry count 4 + root count 4.
  EXPECT_EQ(payload.size(), 65u);

  Loaded back(PayloadSpec{});
  back.state->load_checkpoint_payload(payload);
  EXPECT_EQ(back.state->root, v6.state->root);
  EXPECT_EQ(back.state->next_file_id, 77u);

  PayloadSpec v4 = v4_spec();
  v4.entries.clear();
  // 25 bytes for v4: tag 4 + member count 1 + two tails 16 + entry count 4. There is no root
  // metadata, next file ID or root list.
  EXPECT_EQ(build_checkpoint_payload(*Loaded(v4).state).size(), 25u);
}

TEST(CheckpointPayload, WriterLaysOutEveryFieldInOrder) {
  // Each spec is loaded through the reader and then built again. Byte equality with encode shows
  // that the writer and this encoder agree field by field.
  for (const PayloadSpec& spec : {v6_spec(), v4_spec()}) {
    SCOPED_TRACE(spec.tag);
    Loaded pool(spec);
    // The writer serializes only what the state holds, so the spec's namespace is loaded first.
    pool.state->load_checkpoint_payload(encode(spec));
    uint64_t hash = 0;
    const std::vector<uint8_t> built = build_checkpoint_payload(*pool.state, nullptr, &hash);
    EXPECT_EQ(built, encode(spec));
    // The hash taken while building is the slot's hash of the whole blob.
    EXPECT_EQ(hash, fnv1a_64(built.data(), built.size()));
  }
}

TEST(CheckpointPayload, ReaderRestoresTheNamespaceAndRebuildsFreeSpace) {
  Loaded pool(v6_spec());
  PoolState& s = *pool.state;
  s.load_checkpoint_payload(encode(v6_spec()));

  EXPECT_EQ(s.data_tails, (std::vector<uint64_t>{kData + 8 * kBlock}));
  EXPECT_EQ(s.root.metadata, (FileMetadata{0, 255, 1, 1, 0x10, 1, 2, 3, 4}));
  EXPECT_EQ(s.next_file_id, 4u);
  ASSERT_EQ(s.files.size(), 2u);
  const FileEntry& file = s.files.at("d/f");
  EXPECT_EQ(file.path, "d/f");
  EXPECT_EQ(file.metadata, (FileMetadata{100, 255, 3, 0, 0x80, 5, 6, 7, 8}));
  EXPECT_EQ(file.extent_map.size(), 1u);
  EXPECT_EQ(file.extent_map.at(0), (Extent{0, kData + kBlock, 4096, 0}));
  EXPECT_EQ(s.files.at("d").metadata, (FileMetadata{0, 255, 2, 1, 0x10, 9, 9, 9, 9}));
  // file_ids maps each v6 file ID to its path. The v4 test expects it to stay empty.
  EXPECT_EQ(s.file_ids, (std::map<uint64_t, std::string>{{2, "d"}, {3, "d/f"}}));
  ASSERT_EQ(s.checksum_roots.size(), 1u);
  // checksum_roots is indexed by member and keyed by group. Each value holds the page and the crc.
  EXPECT_EQ(s.checksum_roots[0], (std::map<uint64_t, ChecksumRoot>{{0, {1, 0xABCDEF}}}));

  // The block before the file's run and the six behind it, up to the tail.
  ASSERT_EQ(s.free_space.size(), 1u);
  EXPECT_EQ(s.free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData, kBlock}, {kData + 2 * kBlock, 6 * kBlock}}));
  // 1 + 6 = 7 free blocks in all.
  EXPECT_EQ(s.free_space[0].total, 7 * kBlock);
}

TEST(CheckpointPayload, V4ReaderKeepsNoV6Fields) {
  Loaded pool(v4_spec());
  PoolState& s = *pool.state;
  // A v4 payload carries no root metadata, so the root is copied first to show that the reader
  // leaves it unchanged.
  const DirectoryEntry root_before = s.root;
  s.load_checkpoint_payload(encode(v4_spec()));
  EXPECT_EQ(s.root, root_before);
  EXPECT_TRUE(s.file_ids.empty());
  // The v4 size of 3 * kBlock comes through. Every field that only v6 carries stays zero.
  EXPECT_EQ(s.files.at("f.bin").metadata, (FileMetadata{3 * kBlock, 255, 0, 0, 0, 0, 0, 0, 0}));
  // Member 0: tail at block 4 and file in blocks 0 and 1, so blocks 2 and 3 are free. Member 1:
  // tail at block 2 and file in block 1, so block 0 is free.
  EXPECT_EQ(s.free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData + 2 * kBlock, 2 * kBlock}}));
  EXPECT_EQ(s.free_space[1].by_offset, (std::map<uint64_t, uint64_t>{{kData, kBlock}}));
}

// One edit of a base spec and its expected outcome. code is checked only when message is set.
struct RefusalCase {
  const char* name;
  std::function<void(PayloadSpec&)> edit;
  const char* message;  // nullptr: accepted
  ErrorCode code = ErrorCode::corrupt;
};

// Each case edits a copy of base, but the pool is always built from base itself. Edits to tails or
// member count therefore change only the payload, not the member it is checked against.
void run_cases(const PayloadSpec& base, const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadSpec spec = base;
    c.edit(spec);
    Loaded pool(base);
    if (c.message == nullptr) {
      EXPECT_NO_THROW(pool.state->load_checkpoint_payload(encode(spec)));
    } else {
      expect_error([&] { pool.state->load_checkpoint_payload(encode(spec)); }, c.message, c.code);
    }
  }
}

TEST(CheckpointPayload, ReaderRefusesBadHeadersAndTails) {
  // End of the one member's data area: kData plus its 32640 data blocks. A tail exactly here is
  // accepted, and one block beyond is refused.
  const uint64_t area_end = kData + 32640 * kBlock;
  run_cases(
      v6_spec(),
      {
          {"v5 tag", [](PayloadSpec& s) { s.tag = "SNP5"; }, "invalid v4 checkpoint payload"},
          {"other tag", [](PayloadSpec& s) { s.tag = "XNP6"; }, "invalid v4 checkpoint payload"},
          {"member count", [](PayloadSpec& s) { s.member_count = 2; },
           "v4 checkpoint member count differs"},
          {"tail below data", [](PayloadSpec& s) { s.tails[0] = kData - kBlock; },
           "invalid v4 checkpoint data tail"},
          {"tail unaligned", [](PayloadSpec& s) { s.tails[0] += 1; },
           "invalid v4 checkpoint data tail"},
          {"tail past area", [&](PayloadSpec& s) { s.tails[0] = area_end + kBlock; },
           "invalid v4 checkpoint data tail"},
          {"tail at area end", [&](PayloadSpec& s) { s.tails[0] = area_end; }, nullptr},
          {"root attributes 0", [](PayloadSpec& s) { s.root_attributes = 0; },
           "invalid v6 root metadata"},
          {"root not a directory", [](PayloadSpec& s) { s.root_attributes = 0x20; },
           "invalid v6 root metadata"},
          {"root attribute 0x100", [](PayloadSpec& s) { s.root_attributes = 0x110; },
           "invalid v6 root metadata"},
          {"root with 0x80", [](PayloadSpec& s) { s.root_attributes = 0x90; },
           "invalid v6 root metadata"},
          {"root created at 0", [](PayloadSpec& s) { s.root_times[0] = 0; },
           "invalid v6 root metadata"},
          {"next file ID 1",
           [](PayloadSpec& s) {
             // Entries and roots are cleared because IDs 2 and 3 are not below 1 and would
             // otherwise be refused first. Only the root's next file ID is left to fail.
             s.next_file_id = 1;
             s.entries.clear();
             s.roots.clear();
           },
           "invalid v6 root metadata"},
      });
}

// In v6_spec, entry 0 is the directory "d" with ID 2 and entry 1 is the file "d/f" with ID 3, and
// the next file ID is 4. IDs 1 and 4 are refused, as is a repeat of 2.
TEST(CheckpointPayload, ReaderRefusesBadV6Entries) {
  run_cases(
      v6_spec(),
      {
          {"kind 2", [](PayloadSpec& s) { s.entries[1].kind = 2; }, "invalid v6 entry type"},
          {"ID equals next", [](PayloadSpec& s) { s.entries[1].file_id = 4; },
           "invalid v6 entry metadata"},
          {"ID 1", [](PayloadSpec& s) { s.entries[1].file_id = 1; }, "invalid v6 entry metadata"},
          {"repeated ID", [](PayloadSpec& s) { s.entries[1].file_id = 2; },
           "invalid v6 entry metadata"},
          {"created at 0", [](PayloadSpec& s) { s.entries[1].times[0] = 0; },
           "invalid v6 entry metadata"},
          {"file with 0x10", [](PayloadSpec& s) { s.entries[1].attributes = 0x30; },
           "invalid v6 entry metadata"},
          {"file 0x81", [](PayloadSpec& s) { s.entries[1].attributes = 0x81; },
           "invalid v6 entry metadata"},
          {"file 0x80", [](PayloadSpec& s) { s.entries[1].attributes = 0x80; }, nullptr},
          {"file 0x27", [](PayloadSpec& s) { s.entries[1].attributes = 0x27; }, nullptr},
          {"directory 0x80", [](PayloadSpec& s) { s.entries[0].attributes = 0x80; },
           "invalid v6 entry metadata"},
          {"directory of size 1", [](PayloadSpec& s) { s.entries[0].size = 1; },
           "invalid v6 entry metadata"},
          {"directory with an extent",
           [](PayloadSpec& s) {
             // The directory keeps size 0 but gains one extent, so only the extent rule can refuse
             // it.
             s.entries[0].extents = {{0, kData, 4096, 0}};
           },
           "directory contains file extents"},
          {"repeated path",
           [](PayloadSpec& s) {
             // A second "d" with the fresh ID 5. The next file ID becomes 6 so the ID is in range
             // and only the path repeats.
             s.entries.push_back({"d", 5, 1, 0x10, {1, 1, 1, 1}, 0, {}});
             s.next_file_id = 6;
           },
           "duplicate file in v4 checkpoint"},
          {"missing parent", [](PayloadSpec& s) { s.entries.erase(s.entries.begin()); },
           "file not found: d", ErrorCode::not_found},
          {"parent is a file",
           [](PayloadSpec& s) {
             // "d" keeps ID 2 but becomes a file (kind 0, 0x80), so "d/f" has a file for its
             // parent.
             s.entries[0] = {"d", 2, 0, 0x80, {1, 1, 1, 1}, 0, {}};
           },
           "parent is not a directory", ErrorCode::invalid_argument},
          {"bad path", [](PayloadSpec& s) { s.entries[1].path = "d/a:b"; },
           "invalid Windows path component", ErrorCode::invalid_path},
          // The parent rule holds for the namespace as a whole, whatever the payload's order.
          {"child listed before its parent",
           [](PayloadSpec& s) { std::swap(s.entries[0], s.entries[1]); }, nullptr},
          // Of several entries without a directory above them, the first in path order is
          // reported, not the first listed.
          {"first failing path in path order",
           [](PayloadSpec& s) {
             // "e" is a file, so "e/x" has a file for a parent, while "c/x" has no "c" at all.
             // "c/x" is listed last but sorts before "e/x", and its not-found error is the one
             // reported.
             s.entries.push_back({"e", 4, 0, 0x80, {1, 1, 1, 1}, 0, {}});
             s.entries.push_back({"e/x", 5, 0, 0x80, {1, 1, 1, 1}, 0, {}});
             s.entries.push_back({"c/x", 6, 0, 0x80, {1, 1, 1, 1}, 0, {}});
             s.next_file_id = 7;
           },
           "file not found: c", ErrorCode::not_found},
          // An entry's own fault is found before any parent is.
          {"bad entry after an orphan",
           [](PayloadSpec& s) {
             // Removing "d" leaves "d/f" without a parent. "g" takes the freed ID 2 but has kind
             // 2. The type error still wins, so each entry is checked on its own before any parent
             // lookup.
             s.entries.erase(s.entries.begin());
             s.entries.push_back({"g", 2, 2, 0x80, {1, 1, 1, 1}, 0, {}});
           },
           "invalid v6 entry type"},
      });
}

TEST(CheckpointPayload, ReaderRefusesBadExtents) {
  // Makes an edit that replaces the extents of "d/f" and sets its size, which is 100 unless given.
  auto with_extents = [](std::vector<Extent> extents, uint64_t size = 100) {
    return [extents, size](PayloadSpec& s) {
      s.entries[1].extents = extents;
      s.entries[1].size = size;
    };
  };
  const char* bad = "invalid v4 checkpoint extent";
  // The tail stays at kData + 8 * kBlock, so one block from block 7 ends exactly at the tail and
  // is accepted, while 4097 bytes go past it. With size UINT64_MAX, the overflow case can only be
  // refused because offset plus length wraps past 2^64 to 0.
  run_cases(
      v6_spec(),
      {
          {"past the size by less than a block", with_extents({{0, kData, 4096, 0}}), nullptr},
          {"past the size by a block", with_extents({{0, kData, 8192, 0}}, 4096), bad},
          {"starts at the size", with_extents({{4096, kData, 4096, 0}}, 4096), bad},
          {"descending", with_extents({{4096, kData, 4096, 0}, {0, kData + kBlock, 4096, 0}}, 8192),
           bad},
          {"overlapping",
           with_extents({{0, kData, 8192, 0}, {4096, kData + 2 * kBlock, 4096, 0}}, 12288), bad},
          {"member beyond count", with_extents({{0, kData, 4096, 1}}), bad},
          {"length 0", with_extents({{0, kData, 0, 0}}), bad},
          {"logical unaligned", with_extents({{1, kData, 4096, 0}}), bad},
          {"physical unaligned", with_extents({{0, kData + 1, 4096, 0}}), bad},
          {"below data offset", with_extents({{0, kData - kBlock, 4096, 0}}), bad},
          {"ending at the tail", with_extents({{0, kData + 7 * kBlock, 4096, 0}}), nullptr},
          {"past the tail", with_extents({{0, kData + 7 * kBlock, 4097, 0}}), bad},
          {"logical overflow", with_extents({{0xFFFFFFFFFFFFF000, kData, 4096, 0}}, UINT64_MAX),
           bad},
          {"two files share a block",
           [](PayloadSpec& s) {
             // "g" maps the block at kData + kBlock, which "d/f" already holds. Its ID and next
             // file ID are valid, so only the shared block is wrong.
             s.entries.push_back(
                 {"g", 4, 0, 0x80, {1, 1, 1, 1}, 10, {{0, kData + kBlock, 4096, 0}}});
             s.next_file_id = 5;
           },
           "v4 checkpoint has overlapping data blocks"},
      });
}

TEST(CheckpointPayload, ReaderRefusesBadChecksumRoots) {
  run_cases(
      v6_spec(),
      {
          {"last group",
           [](PayloadSpec& s) {
             // Group 63 is the last of kV6Groups for a 384 MiB member, so a root there is accepted
             // even though the group holds no data.
             s.roots.push_back({0, kV6Groups - 1, 0, 1});
           },
           nullptr},
          {"group past the last",
           [](PayloadSpec& s) {
             s.roots.push_back({0, kV6Groups, 0, 1});
           },
           "invalid v6 checkpoint checksum map"},
          {"page 2", [](PayloadSpec& s) { s.roots[0].page = 2; },
           "invalid v6 checkpoint checksum map"},
          {"member beyond count",
           [](PayloadSpec& s) {
             // Member 1 does not exist in this one-member pool.
             s.roots.push_back({1, 1, 0, 1});
           },
           "invalid v6 checkpoint checksum map"},
          {"repeated group",
           [](PayloadSpec& s) {
             // Group 0 already has a root, so a second root for it is refused even though its page
             // differs.
             s.roots.push_back({0, 0, 0, 1});
           },
           "invalid v6 checkpoint checksum map"},
          {"extent without root", [](PayloadSpec& s) { s.roots.clear(); },
           "v6 checkpoint is missing a live checksum root"},
          {"extent into the next group",
           [](PayloadSpec& s) {
             // The tail moves to block 600 so that a two-block extent from block 511 lies inside
             // the area. That extent reaches past group 0 into a group that has no root.
             s.tails[0] = kData + 600 * kBlock;
             s.entries[1].extents = {{0, kData + 511 * kBlock, 8192, 0}};
             s.entries[1].size = 8192;
           },
           "v6 checkpoint is missing a live checksum root"},
          // Groups 0 and 2 hold data and have roots; group 1 has neither.
          {"a gap between groups with data",
           [](PayloadSpec& s) {
             // A tail at block 1100 leaves room for "g" at blocks 1030 and 1031, and a root for
             // group 2 is added. Group 1 holds no data, so it needs no root.
             s.tails[0] = kData + 1100 * kBlock;
             s.entries.push_back(
                 {"g", 4, 0, 0x80, {1, 1, 1, 1}, 8192, {{0, kData + 1030 * kBlock, 8192, 0}}});
             s.next_file_id = 5;
             s.roots.push_back({0, 2, 0, 1});
           },
           nullptr},
          {"a later extent in a group without root",
           [](PayloadSpec& s) {
             // As above, but "h" at block 600 puts data into group 1, which still has no root. The
             // load is refused even though that extent is listed last.
             s.tails[0] = kData + 1100 * kBlock;
             s.entries.push_back(
                 {"g", 4, 0, 0x80, {1, 1, 1, 1}, 8192, {{0, kData + 1030 * kBlock, 8192, 0}}});
             s.entries.push_back(
                 {"h", 5, 0, 0x80, {1, 1, 1, 1}, 4096, {{0, kData + 600 * kBlock, 4096, 0}}});
             s.next_file_id = 6;
             s.roots.push_back({0, 2, 0, 1});
           },
           "v6 checkpoint is missing a live checksum root"},
      });
}

TEST(CheckpointPayload, MemberWithoutDataBlocksHasNoChecksumGroups) {
  // 256 MiB + 12287 bytes leaves no v6 data block, so no root may name the member.
  const test::MemoryPoolSpec pool{&layout_v6, 1, kData + 12287};
  auto disks = test::make_pool_disks(pool);
  auto state = test::assemble_memory_pool(pool, disks);
  PayloadSpec spec;
  // A tail at the data offset means no data is live, so the only fault is the root that names the
  // member.
  spec.tails = {kData};
  spec.roots = {{0, 0, 0, 1}};
  expect_error([&] { state->load_checkpoint_payload(encode(spec)); },
               "invalid v6 checkpoint checksum map", ErrorCode::corrupt);
}

TEST(CheckpointPayload, ReaderRefusesWrongLengths) {
  // good is a valid v6 payload. The altered copies have one trailing byte, one byte fewer, no
  // bytes, and a single byte that is no tag.
  const std::vector<uint8_t> good = encode(v6_spec());
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  const std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  for (const auto& [payload, message] :
       {std::pair{longer, "invalid journal payload length"},
        std::pair{shorter, "truncated journal payload"},
        std::pair{std::vector<uint8_t>{}, "truncated journal payload"},
        std::pair{std::vector<uint8_t>{'X'}, "invalid v4 checkpoint payload"}}) {
    // Each payload gets a fresh pool, so a failed load cannot affect the next case.
    Loaded pool(v6_spec());
    // Named capture: lambdas may not capture structured bindings before clang 16.
    expect_error([&, &payload = payload] { pool.state->load_checkpoint_payload(payload); }, message,
                 ErrorCode::corrupt);
  }
}

TEST(CheckpointPayload, WriterRefusesAPathTooLongForItsField) {
  Loaded pool(v4_spec());
  // The path goes straight into the state map, keyed and stored as 1025 'a's. Building the payload
  // must then refuse it with invalid_path.
  pool.state->files[std::string(1025, 'a')].path = std::string(1025, 'a');
  expect_error([&] { build_checkpoint_payload(*pool.state); }, "file path too long",
               ErrorCode::invalid_path);
}

}  // namespace
}  // namespace korven
