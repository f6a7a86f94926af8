// Applying create, truncate, remove, rename, set-metadata, overwrite and replace records, and
// the dispatch that refuses unknown or damaged payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/state_snapshot.h"
#include "tests/support/gcc_false_positive.h"

namespace korven {
namespace {

using test::expect_error;
using test::StateSnapshot;

// Block size in bytes: give_run sizes runs in these units, and the free-space checks below count
// in them.
constexpr uint64_t kBlock = 4096;
// Physical offset on member 0 where every test run starts, so freed ranges are expected at offsets
// counted from it.
constexpr uint64_t kData = 0x10000000;
// A nonzero time for records that must pass; several v6 checks below refuse the same record when
// its time is zero.
constexpr uint64_t kTime = 0x01D9000000000000;

// Expects `payload` to be refused with `message` and `code`, leaving the state as it was.
void expect_refused(PoolState& state, const std::vector<uint8_t>& payload,
                    const std::string& message, ErrorCode code = ErrorCode::corrupt) {
  // The snapshot is taken before the apply, so the comparison after it shows that a refused record
  // left no partial change behind.
  const StateSnapshot before(state);
  expect_error([&] { state.apply_journal_record(payload); }, message, code);
  EXPECT_TRUE(StateSnapshot(state) == before) << message;
}

// Fixture over a two-member pool with the default layout; the tests apply v6 payloads to its state
// one at a time.
class V6Apply : public testing::Test {
 protected:
  void SetUp() override { pool_ = test::make_formatted_pool({.member_count = 2}); }
  PoolState& state() { return pool_.s(); }
  // Directories get attributes 0x10 and files 0x80, pairs the create test accepts for each kind;
  // the member is kAnyMember, the only value v6 takes.
  void create(const std::string& path, uint8_t kind = kKindFile, uint64_t time = kTime) {
    state().apply_journal_record(create_payload(layout_v6, path, kAnyMember, kind,
                                                kind == kKindDirectory ? 0x10 : 0x80, time));
  }
  // Gives `path` one run of `blocks` blocks at `physical` of member 0 and the size to match.
  void give_run(const std::string& path, uint64_t physical, uint64_t blocks) {
    // at() throws if `path` was never created.
    FileEntry& entry = state().files.at(path);
    // The key is logical offset 0 and the length is stored in bytes, e.g. 3 blocks give 12288,
    // which truncate later clips.
    entry.extent_map[0] = {0, physical, static_cast<uint32_t>(blocks * kBlock), 0};
    entry.metadata.size = blocks * kBlock;
    // Moves member 0's data tail past the run but never back, in case an earlier run ends further
    // out.
    state().data_tails[0] = std::max(state().data_tails[0], physical + blocks * kBlock);
  }
  test::FormattedPool pool_;
};

// An empty payload lacks even the operation byte, so it is reported as truncated, not as
// unsupported.
TEST(ApplyDispatch, UnknownDamagedAndOverlongPayloadsAreRefused) {
  auto v5 = test::make_formatted_pool({.layout = &layout_v5});
  auto v6 = test::make_formatted_pool({});
  expect_refused(v5.s(), {}, "truncated journal payload");
  // None of these operation codes is accepted by v5.
  for (uint8_t code : {0, 6, 7, 8, 9, 255}) {
    expect_refused(v5.s(), {code}, "unsupported journal operation");
  }
  // Code 9 is refused by v6 as well.
  expect_refused(v6.s(), {9}, "unsupported journal operation");
  auto payload = create_payload(layout_v5, "f", kAnyMember, 0, 0, 0);
  // One byte past a valid create is refused as a length error rather than ignored.
  payload.push_back(0);
  expect_refused(v5.s(), payload, "invalid journal payload length");
  // The payload is now one byte longer than a valid create, so dropping two bytes leaves it one
  // byte short.
  payload.resize(payload.size() - 2);
  expect_refused(v5.s(), payload, "truncated journal payload");
  // An empty name fails as a path error, with invalid_path rather than corrupt.
  expect_refused(v5.s(), create_payload(layout_v5, "", kAnyMember, 0, 0, 0), "invalid file name",
                 ErrorCode::invalid_path);
}

TEST(ApplyCreate, MemberByteDependsOnTheVersion) {
  auto v2 = test::make_formatted_pool({.layout = &layout_v2, .member_count = 2});
  // Up to v2 the member byte names a real member: index 1 of 2 is accepted, and 2 is out of range.
  v2.s().apply_journal_record(create_payload(layout_v2, "f", 1, 0, 0, 0));
  EXPECT_EQ(v2.s().files.at("f").metadata.member, 1);
  expect_refused(v2.s(), create_payload(layout_v2, "g", 2, 0, 0, 0),
                 "invalid create journal entry");
  // Creating "f" a second time is refused with the same message as a bad member.
  expect_refused(v2.s(), create_payload(layout_v2, "f", 0, 0, 0, 0),
                 "invalid create journal entry");

  auto v3 = test::make_formatted_pool({.layout = &layout_v3, .member_count = 2});
  // From v3 a concrete member is refused and only kAnyMember passes.
  expect_refused(v3.s(), create_payload(layout_v3, "f", 1, 0, 0, 0),
                 "invalid create journal entry");
  v3.s().apply_journal_record(create_payload(layout_v3, "f", kAnyMember, 0, 0, 0));
  // Every field but the member stays zero here, the ID included.
  EXPECT_EQ(v3.s().files.at("f").metadata, (FileMetadata{0, kAnyMember, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(V6Apply, CreateChecksKindAttributesTimeAndTheIdCounter) {
  // Attribute values each kind accepts or refuses; every refused pair must raise the same message,
  // whichever kind it is.
  struct Case {
    uint8_t kind;
    uint32_t attributes;
    bool accepted;
  } cases[] = {{kKindFile, 0x81, false},      {kKindFile, 0x90, false},
               {kKindDirectory, 0x80, false}, {kKindFile, 0, false},
               {kKindFile, 0x100, false},     {2, 0x80, false},
               {kKindFile, 0x80, true},       {kKindDirectory, 0x10, true},
               {kKindFile, 0x27, true},       {kKindDirectory, 0x17, true}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a fresh name (e0, e1, ...), so no case is refused as a duplicate of an
    // earlier accepted one; the macro only hides a GCC -Wrestrict warning around the
    // concatenation.
    KORVEN_GCC_FALSE_POSITIVE("-Wrestrict", const std::string path = "e" + std::to_string(n++));
    const auto payload = create_payload(layout_v6, path, kAnyMember, c.kind, c.attributes, kTime);
    if (c.accepted) {
      state().apply_journal_record(payload);
      EXPECT_EQ(state().files.at(path).metadata.attributes, c.attributes);
    } else {
      expect_refused(state(), payload, "invalid v6 create metadata");
    }
  }
  // A file record with valid attributes but time zero is refused as bad metadata.
  expect_refused(state(), create_payload(layout_v6, "t", kAnyMember, 0, 0x80, 0),
                 "invalid v6 create metadata");
  // A concrete member byte fails the general create check instead, with the older message.
  expect_refused(state(), create_payload(layout_v6, "m", 0, 0, 0x80, kTime),
                 "invalid create journal entry");

  // Two below wrap-around: the counter's value becomes the new file's ID, then the counter
  // advances to 0xFFFFFFFFFFFFFFFF.
  state().next_file_id = 0xFFFFFFFFFFFFFFFE;
  create("last");
  EXPECT_EQ(state().files.at("last").metadata.file_id, 0xFFFFFFFFFFFFFFFEu);
  EXPECT_EQ(state().file_ids.at(0xFFFFFFFFFFFFFFFE), "last");
  EXPECT_EQ(state().next_file_id, 0xFFFFFFFFFFFFFFFFu);
  // With the counter at its all-ones value no further create is accepted, so that value is never
  // handed out as an ID.
  expect_refused(state(), create_payload(layout_v6, "more", kAnyMember, 0, 0x80, kTime),
                 "invalid v6 create metadata");
}

TEST_F(V6Apply, CreateSetsTimesAndTouchesTheParentOnly) {
  create("d", kKindDirectory, 100);
  // "d/f" gets all four times set to 200 and ID 3 (root 1, "d" 2). Its parent takes last-write and
  // change time 200 but keeps creation time 100, and the root, a grandparent here, keeps the 100
  // it got when "d" was made.
  create("d/f", kKindFile, 200);
  const FileMetadata& f = state().files.at("d/f").metadata;
  EXPECT_EQ(f, (FileMetadata{0, kAnyMember, 3, kKindFile, 0x80, 200, 200, 200, 200}));
  const FileMetadata& d = state().files.at("d").metadata;
  EXPECT_EQ(d.creation_time, 100u);
  EXPECT_EQ(d.last_write_time, 200u);
  EXPECT_EQ(d.change_time, 200u);
  EXPECT_EQ(state().root.metadata.last_write_time, 100u);

  // "d/f" is a file, so a child under it is refused with invalid_argument.
  expect_refused(state(), create_payload(layout_v6, "d/f/g", kAnyMember, 0, 0x80, kTime),
                 "parent is not a directory", ErrorCode::invalid_argument);
  // A missing parent is reported by its name with not_found.
  expect_refused(state(), create_payload(layout_v6, "x/g", kAnyMember, 0, 0x80, kTime),
                 "file not found: x", ErrorCode::not_found);
}

TEST_F(V6Apply, TruncateInsideARunFreesOnlyWholeBlocksBeyondIt) {
  create("f");
  give_run("f", kData, 3);
  // The run covers bytes 0 to 12287; 5000 falls in block 1 (4096 to 8191), so blocks 0 and 1 stay
  // and only block 2, at kData + 8192, returns to free space while the run is clipped to 5000
  // bytes.
  state().apply_journal_record(truncate_payload(layout_v6, "f", 5000, 300));
  const FileEntry& f = state().files.at("f");
  EXPECT_EQ(f.extent_map.at(0), (Extent{0, kData, 5000, 0}));
  EXPECT_EQ(f.metadata.size, 5000u);
  EXPECT_EQ(f.metadata.last_write_time, 300u);
  EXPECT_EQ(f.metadata.change_time, 300u);
  EXPECT_EQ(state().free_space[0].by_offset,
            (std::map<uint64_t, uint64_t>{{kData + 2 * kBlock, kBlock}}));

  // Growing to 1 MiB adds no run and frees nothing: the run stays 5000 bytes and free space stays
  // one block.
  state().apply_journal_record(truncate_payload(layout_v6, "f", 1 << 20, 400));
  EXPECT_EQ(state().files.at("f").extent_map.at(0).length, 5000u);
  EXPECT_EQ(state().free_space[0].total, kBlock);

  // Cutting to zero frees blocks 0 and 1, which join the free block after them into one 3-block
  // range at kData.
  state().apply_journal_record(truncate_payload(layout_v6, "f", 0, 500));
  EXPECT_TRUE(state().files.at("f").extent_map.empty());
  EXPECT_EQ(state().free_space[0].by_offset, (std::map<uint64_t, uint64_t>{{kData, 3 * kBlock}}));

  create("d", kKindDirectory);
  // Truncating a directory, or truncating with time zero, is refused as bad metadata; a missing
  // file gives not_found.
  expect_refused(state(), truncate_payload(layout_v6, "d", 0, kTime),
                 "invalid v6 truncate metadata");
  expect_refused(state(), truncate_payload(layout_v6, "f", 0, 0), "invalid v6 truncate metadata");
  expect_refused(state(), truncate_payload(layout_v6, "g", 0, kTime), "file not found: g",
                 ErrorCode::not_found);
}

TEST(ApplyTruncate, OldVersionsDropAndClipRunsWithoutFreeingSpace) {
  auto pool = test::make_formatted_pool({.layout = &layout_v3, .member_count = 2});
  PoolState& state = pool.s();
  state.apply_journal_record(create_payload(layout_v3, "f", kAnyMember, 0, 0, 0));
  FileEntry& f = state.files.at("f");
  // Old versions keep extents as a list of {logical, physical, length, member}, here not sorted by
  // logical offset.
  f.extents = {{0, 1, 100, 0}, {50, 2, 100, 1}, {200, 3, 10, 0}, {20, 4, 10, 1}};
  f.metadata.size = 210;
  // Cutting at 60 clips the first extent to 60 and the one starting at 50 to 10, drops the one at
  // 200 as wholly past the end, and keeps the one covering 20 to 29; list order is preserved.
  state.apply_journal_record(truncate_payload(layout_v3, "f", 60, 0));
  EXPECT_EQ(f.extents, (std::vector<Extent>{{0, 1, 60, 0}, {50, 2, 10, 1}, {20, 4, 10, 1}}));
  EXPECT_EQ(f.metadata.size, 60u);
}

TEST_F(V6Apply, RemoveFreesRunsDropsTheIdAndTouchesTheParent) {
  create("d", kKindDirectory, 100);
  create("d/f", kKindFile, 100);
  give_run("d/f", kData, 2);
  // "d" still holds "d/f", so removing it is refused, as is a removal with time zero.
  expect_refused(state(), remove_payload(layout_v6, "d", kTime), "invalid v6 delete operation");
  expect_refused(state(), remove_payload(layout_v6, "d/f", 0), "invalid v6 delete operation");
  // A missing name gives the generic delete message with corrupt, not the not_found that truncate
  // and rename report.
  expect_refused(state(), remove_payload(layout_v6, "d/g", kTime), "invalid delete journal entry");

  // Removal frees the 2-block run, drops ID 3 from the ID map and stamps the parent's change time.
  state().apply_journal_record(remove_payload(layout_v6, "d/f", 700));
  EXPECT_FALSE(state().files.contains("d/f"));
  EXPECT_FALSE(state().file_ids.contains(3));
  EXPECT_EQ(state().files.at("d").metadata.change_time, 700u);
  EXPECT_EQ(state().free_space[0].by_offset, (std::map<uint64_t, uint64_t>{{kData, 2 * kBlock}}));
  // With "d/f" gone, "d" can be removed; its parent, the root, takes the time as last-write time,
  // and the ID map, which does not hold the root, ends empty.
  state().apply_journal_record(remove_payload(layout_v6, "d", 800));
  EXPECT_TRUE(state().files.empty() && state().file_ids.empty());
  EXPECT_EQ(state().root.metadata.last_write_time, 800u);
}

TEST_F(V6Apply, RenameMovesADirectoryWithItsSubtree) {
  create("a", kKindDirectory, 100);
  create("a/x", kKindDirectory, 100);
  create("a/x/y", kKindFile, 100);
  create("p", kKindDirectory, 100);
  create("ab", kKindFile, 100);  // shares the prefix "a" but is not below "a/"
  // These sort between "a" and "a/x" (' ' and '-' are below '/'), so the subtree of "a" does not
  // follow "a" directly.
  create("a b", kKindDirectory, 100);
  create("a b/k", kKindFile, 100);
  create("a-c", kKindFile, 100);
  // Moving "a" must carry "a/x" and "a/x/y" even though other entries sit between them in path
  // order, while "ab", a match on the name prefix only, stays put.
  state().apply_journal_record(rename_payload(layout_v6, "a", "p/b", 900));

  std::vector<std::string> paths;
  // files iterates in path order, so this list is the final key set, sorted.
  for (const auto& [path, entry] : state().files) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a b", "a b/k", "a-c", "ab", "p", "p/b", "p/b/x",
                                             "p/b/x/y"}));
  // Entries sorted between "a" and its subtree keep their times and IDs.
  EXPECT_EQ(state().files.at("a b/k").metadata.change_time, 100u);
  EXPECT_EQ(state().file_ids.at(8), "a b/k");
  // Moved entries keep their IDs; the ID map and each entry's stored path are both rewritten.
  EXPECT_EQ(state().files.at("p/b").metadata.file_id, 2u);
  EXPECT_EQ(state().files.at("p/b/x/y").metadata.file_id, 4u);
  EXPECT_EQ(state().file_ids.at(4), "p/b/x/y");
  EXPECT_EQ(state().files.at("p/b/x/y").path, "p/b/x/y");
  // A moved descendant takes the rename time as change time only; its last-write time stays 100.
  EXPECT_EQ(state().files.at("p/b/x").metadata.change_time, 900u);
  EXPECT_EQ(state().files.at("p/b/x").metadata.last_write_time, 100u);
  EXPECT_EQ(state().files.at("ab").metadata.change_time, 100u);
  EXPECT_EQ(state().files.at("p").metadata.last_write_time, 900u);  // new parent
  EXPECT_EQ(state().root.metadata.last_write_time, 900u);           // old parent

  // Moving a directory into its own subtree, or renaming with time zero, is refused with the
  // directory rename message.
  expect_refused(state(), rename_payload(layout_v6, "p/b", "p/b/c", kTime),
                 "invalid v6 directory rename");
  expect_refused(state(), rename_payload(layout_v6, "p/b", "q", 0), "invalid v6 directory rename");
  // An existing target fails the generic rename check.
  expect_refused(state(), rename_payload(layout_v6, "p/b", "ab", kTime),
                 "invalid rename journal entry");
  expect_refused(state(), rename_payload(layout_v6, "nope", "q", kTime), "file not found: nope",
                 ErrorCode::not_found);
  // "ab" is a file, so it cannot be the new parent.
  expect_refused(state(), rename_payload(layout_v6, "p/b", "ab/c", kTime),
                 "parent is not a directory", ErrorCode::invalid_argument);
}

TEST_F(V6Apply, RenameWhoseDeepestPathWouldBeTooLongMovesNothing) {
  create("a", kKindDirectory);
  const std::string leaf(200, 'n');
  std::string path = "a";
  for (int i = 0; i < 4; ++i) {  // a/n.../n.../n.../n... : 805 bytes
    path += "/" + leaf;
    create(path, i < 3 ? kKindDirectory : kKindFile);
  }
  // Renaming "a" (1 byte) to 250 bytes would make the deepest path 805 - 1 + 250 = 1054 bytes; the
  // whole rename is refused and no entry moves, not even the shallow ones that would still fit.
  const std::string longer(250, 'b');
  expect_refused(state(), rename_payload(layout_v6, "a", longer, kTime), "invalid v6 path length",
                 ErrorCode::invalid_path);
}

TEST(ApplyRename, FlatRenameOntoAnExistingNameIsRefused) {
  auto pool = test::make_formatted_pool({.layout = &layout_v5});
  PoolState& state = pool.s();
  for (const char* name : {"a", "b"}) {
    state.apply_journal_record(create_payload(layout_v5, name, kAnyMember, 0, 0, 0));
  }
  state.files.at("a").metadata.size = 5;
  // In v5 an existing name cannot be a target, and a missing source gets the same message rather
  // than not_found.
  expect_refused(state, rename_payload(layout_v5, "a", "b", 0), "invalid rename journal entry");
  expect_refused(state, rename_payload(layout_v5, "x", "c", 0), "invalid rename journal entry");
  // A successful rename re-keys the entry, rewrites its stored path and keeps its metadata, as the
  // size of 5 shows.
  state.apply_journal_record(rename_payload(layout_v5, "a", "c", 0));
  EXPECT_EQ(state.files.at("c").path, "c");
  EXPECT_EQ(state.files.at("c").metadata.size, 5u);
  EXPECT_FALSE(state.files.contains("a"));
}

TEST_F(V6Apply, SetMetadataKeepsWhatIsZeroAndChecksAttributesForTheKind) {
  create("f", kKindFile, 100);
  const StateSnapshot before(state());
  // The arguments are the ID, the attributes, then four times; kKeepAttributes with all-zero times
  // changes nothing at all.
  state().apply_journal_record(set_metadata_payload(2, kKeepAttributes, 0, 0, 0, 0));
  EXPECT_TRUE(StateSnapshot(state()) == before);

  // Zero times keep their old values, so (0, 5, 0, 6) over (100, 100, 100, 100) gives (100, 5,
  // 100, 6), and 0x21 replaces the attributes.
  state().apply_journal_record(set_metadata_payload(2, 0x21, 0, 5, 0, 6));
  EXPECT_EQ(state().files.at("f").metadata,
            (FileMetadata{0, kAnyMember, 2, kKindFile, 0x21, 100, 5, 100, 6}));
  // ID 1 is the root, which is kept outside files and takes directory attributes such as 0x12.
  state().apply_journal_record(set_metadata_payload(1, 0x12, 7, 0, 0, 0));
  EXPECT_EQ(state().root.metadata.attributes, 0x12u);
  EXPECT_EQ(state().root.metadata.creation_time, 7u);

  // Attribute values that create accepts only for the other kind are refused for an existing
  // entry.
  expect_refused(state(), set_metadata_payload(2, 0x10, 0, 0, 0, 0), "v6 entry type cannot change");
  expect_refused(state(), set_metadata_payload(1, 0x80, 0, 0, 0, 0), "v6 entry type cannot change");
  // An unknown ID is refused with not_found, even when only a time is set.
  expect_refused(state(), set_metadata_payload(9, kKeepAttributes, 1, 0, 0, 0), "file ID not found",
                 ErrorCode::not_found);
}

TEST_F(V6Apply, OverwriteEmptiesAFileInOneRecord) {
  create("f");
  give_run("f", kData, 2);
  // One record drops the 2-block run, zeroes the size, sets the attributes to 0x20 and stamps
  // change time 600.
  state().apply_journal_record(overwrite_payload("f", 0x20, 600));
  const FileEntry& f = state().files.at("f");
  EXPECT_TRUE(f.extent_map.empty());
  EXPECT_EQ(f.metadata.size, 0u);
  EXPECT_EQ(f.metadata.attributes, 0x20u);
  EXPECT_EQ(f.metadata.change_time, 600u);
  EXPECT_EQ(state().free_space[0].total, 2 * kBlock);

  create("d", kKindDirectory);
  // Refused: a directory, a zero time, new attributes 0x30 and, once the file's stored attributes
  // are changed to 0x21, the same 0x20 overwrite that passed before.
  expect_refused(state(), overwrite_payload("d", 0x20, 600), "invalid v6 overwrite operation");
  expect_refused(state(), overwrite_payload("f", 0x20, 0), "invalid v6 overwrite operation");
  expect_refused(state(), overwrite_payload("f", 0x30, 600), "invalid v6 overwrite operation");
  state().files.at("f").metadata.attributes = 0x21;
  expect_refused(state(), overwrite_payload("f", 0x20, 600), "invalid v6 overwrite operation");
}

TEST_F(V6Apply, ReplaceMovesTheSourceOverTheTargetKeepingItsId) {
  create("d", kKindDirectory, 100);
  create("s", kKindFile, 100);    // ID 3
  create("d/t", kKindFile, 100);  // ID 4
  give_run("d/t", kData, 1);

  // Arguments are source, target, source ID, target ID and time; swapped IDs are refused as a bad
  // target, while a zero time, a wrong target ID (5) or a source equal to the target fail the
  // operation check.
  expect_refused(state(), replace_payload("s", "d/t", 4, 3, kTime), "invalid v6 replace target");
  expect_refused(state(), replace_payload("s", "d/t", 3, 4, 0), "invalid v6 replace operation");
  expect_refused(state(), replace_payload("s", "d/t", 3, 5, kTime), "invalid v6 replace operation");
  expect_refused(state(), replace_payload("s", "s", 3, 4, kTime), "invalid v6 replace operation");
  // A directory target, or a target with attributes 0x01, is refused; the attributes go back to
  // 0x80 before the real replace.
  expect_refused(state(), replace_payload("s", "d", 3, 2, kTime), "invalid v6 replace target");
  state().files.at("d/t").metadata.attributes = 0x01;
  expect_refused(state(), replace_payload("s", "d/t", 3, 4, kTime), "invalid v6 replace target");
  state().files.at("d/t").metadata.attributes = 0x80;

  // The target path stays, now holding the source's ID 3; ID 4 and the target's one block are
  // released, and both the target's parent "d" and the source's parent, the root, take last-write
  // time 900.
  state().apply_journal_record(replace_payload("s", "d/t", 3, 4, 900));
  EXPECT_FALSE(state().files.contains("s"));
  EXPECT_EQ(state().files.at("d/t").metadata.file_id, 3u);
  EXPECT_EQ(state().files.at("d/t").metadata.change_time, 900u);
  EXPECT_EQ(state().file_ids, (std::map<uint64_t, std::string>{{2, "d"}, {3, "d/t"}}));
  EXPECT_EQ(state().free_space[0].total, kBlock);
  EXPECT_EQ(state().files.at("d").metadata.last_write_time, 900u);
  EXPECT_EQ(state().root.metadata.last_write_time, 900u);
}

}  // namespace
}  // namespace korven
