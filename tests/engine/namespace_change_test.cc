// The namespace operations of the pool handle: their checks, in order, the one record each
// commits, and that a refused operation changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "engine/error.h"
#include "engine/files/system_time.h"
#include "engine/journal/journal_ops.h"
#include "tests/support/engine/expect_error.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/state_snapshot.h"

namespace korven {
namespace {

using test::expect_error;
using test::StateSnapshot;

// One block, used to grow a member's data tail by a single block.
constexpr uint64_t kBlock = 4096;

// A pool whose operations are checked to leave it untouched when they are refused.
struct PoolUnderTest {
  // Formats a pool of the given layout and member count, with one member by default.
  explicit PoolUnderTest(const FormatLayout& layout, size_t members = 1)
      : f(test::make_formatted_pool({.layout = &layout, .member_count = members})) {}

  Pool& pool() { return *f.pool; }
  PoolState& state() { return f.s(); }

  // Snapshots the state and clears every disk's call log before the action, so calls from earlier
  // steps don't count. It then demands the given message and code, an equal snapshot and no device
  // call on any disk. A refused operation must therefore fail before touching the state or a disk.
  template <typename Action>
  void expect_refused(Action&& action, const std::string& message, ErrorCode code) {
    const StateSnapshot before(state());
    for (auto& disk : f.disks) disk->clear_calls();
    expect_error(action, message, code);
    EXPECT_TRUE(StateSnapshot(state()) == before) << message;
    for (auto& disk : f.disks) EXPECT_TRUE(disk->calls().empty()) << message;
  }
  // Runs `action` and expects it to journal nothing.
  template <typename Action>
  void expect_no_record(Action&& action) {
    // An unchanged next_sequence means no journal record was committed. The action itself must
    // still succeed, because any error propagates out of the test.
    const uint64_t sequence = state().next_sequence;
    action();
    EXPECT_EQ(state().next_sequence, sequence);
  }

  test::FormattedPool f;
};

// File attributes 0 normalise to 0x80. Root takes id 1, so the first file gets id 2. The creation
// time must fall between the two clock reads, and the change time must match it.
TEST(CreateFile, V6NormalisesAttributesAndStampsTheTime) {
  PoolUnderTest p(layout_v6);
  const uint64_t before = current_filetime();
  p.pool().create_file("a");
  const FileMetadata& a = p.state().files.at("a").metadata;
  EXPECT_EQ(a.attributes, 0x80u);
  EXPECT_EQ(a.file_id, 2u);
  EXPECT_GE(a.creation_time, before);
  EXPECT_LE(a.creation_time, current_filetime());
  EXPECT_EQ(a.change_time, a.creation_time);
  // 0x83 is stored as 0x3: with any other bit set, 0x80 is dropped.
  p.pool().create_file("b", 0x83);
  EXPECT_EQ(p.state().files.at("b").metadata.attributes, 0x3u);

  // 0x10 is refused for a file; directories carry it instead.
  p.expect_refused([&] { p.pool().create_file("c", 0x10); }, "unsupported file attributes",
                   ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().create_file("a"); }, "file already exists",
                   ErrorCode::already_exists);
  p.expect_refused([&] { p.pool().create_file("a/x"); }, "parent is not a directory",
                   ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().create_file("a/"); }, "empty path component",
                   ErrorCode::invalid_path);
  // With next_file_id at its maximum, the next allocation fails as full for files and directories
  // alike, and nothing is committed.
  p.state().next_file_id = 0xFFFFFFFFFFFFFFFF;
  p.expect_refused([&] { p.pool().create_file("c"); }, "v6 file ID space is exhausted",
                   ErrorCode::full);
  p.expect_refused([&] { p.pool().create_directory("c"); }, "v6 file ID space is exhausted",
                   ErrorCode::full);
}

// With both members equally empty, the file goes to member 0. Growing member 0's tail by one block
// leaves member 1 strictly more room, so the next file lands there.
TEST(CreateFile, V2PlacesTheFileOnTheMemberWithStrictlyMoreRoom) {
  PoolUnderTest p(layout_v2, 2);
  p.pool().create_file("tie", 0x10);  // attributes are ignored before v6
  EXPECT_EQ(p.state().files.at("tie").metadata.member, 0);
  // Before v6, attributes are stored as 0 whatever is passed.
  EXPECT_EQ(p.state().files.at("tie").metadata.attributes, 0u);
  p.state().data_tails[0] += kBlock;
  p.pool().create_file("more");
  EXPECT_EQ(p.state().files.at("more").metadata.member, 1);
  // v2 takes no paths, so a slash makes the name invalid rather than being resolved as a parent.
  p.expect_refused([&] { p.pool().create_file("a/b"); }, "invalid file name",
                   ErrorCode::invalid_path);
}

TEST(CreateDirectory, OnlyV6AndNeverOverAnExistingPath) {
  PoolUnderTest v5(layout_v5);
  v5.expect_refused([&] { v5.pool().create_directory("d"); }, "directories require v6",
                    ErrorCode::invalid_argument);
  PoolUnderTest p(layout_v6);
  p.pool().create_directory("d", 0x2);
  // Directory attributes gain the 0x10 bit: 0x2 becomes 0x12.
  EXPECT_EQ(p.state().files.at("d").metadata.attributes, 0x12u);
  EXPECT_EQ(p.state().files.at("d").metadata.kind, kKindDirectory);
  // An existing directory is reported as a path, not as a file.
  p.expect_refused([&] { p.pool().create_directory("d"); }, "path already exists",
                   ErrorCode::already_exists);
  p.expect_refused([&] { p.pool().create_directory("d/e", 0x100); }, "unsupported file attributes",
                   ErrorCode::invalid_argument);
}

TEST(TruncateOverwriteRemove, DirectoriesAndReadOnlyFilesAreRefused) {
  PoolUnderTest p(layout_v6);
  p.pool().create_directory("d");
  p.pool().create_file("d/f");
  p.pool().create_file("ro", 0x1);
  p.expect_refused([&] { p.pool().truncate_file("d", 0); }, "cannot resize a directory",
                   ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().truncate_file("ro", 0); }, "file is read-only",
                   ErrorCode::access_denied);
  // The missing file's name appears in the message.
  p.expect_refused([&] { p.pool().truncate_file("x", 0); }, "file not found: x",
                   ErrorCode::not_found);
  p.expect_refused([&] { p.pool().overwrite_file("d", 0, false); }, "cannot overwrite a directory",
                   ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().overwrite_file("ro", 0, true); }, "file is read-only",
                   ErrorCode::access_denied);
  p.expect_refused([&] { p.pool().remove("ro"); }, "file is read-only", ErrorCode::access_denied);
  // A non-empty directory cannot be removed. Once emptied, it can be removed even while read-only:
  // id 2 is "d", and 0x11 marks it a read-only directory.
  p.expect_refused([&] { p.pool().remove("d"); }, "directory is not empty",
                   ErrorCode::invalid_argument);

  p.pool().truncate_file("d/f", 5000);
  EXPECT_EQ(p.state().files.at("d/f").metadata.size, 5000u);
  p.pool().remove("d/f");
  p.pool().set_metadata(2, 0x11, 0, 0, 0, 0);  // a read-only directory
  p.pool().remove("d");
  EXPECT_FALSE(p.state().files.contains("d"));

  PoolUnderTest v5(layout_v5);
  // The version check comes before the lookup, since "f" does not exist in this pool.
  v5.expect_refused([&] { v5.pool().overwrite_file("f", 0, true); }, "atomic overwrite requires v6",
                    ErrorCode::invalid_argument);
}

// Without replace, the new attributes are ORed into the old ones (0x2 | 0x20 = 0x22). With replace
// they are substituted, and 0 falls back to the default 0x80.
TEST(OverwriteFile, KeepsOrReplacesTheAttributes) {
  PoolUnderTest p(layout_v6);
  p.pool().create_file("f", 0x2);
  p.pool().overwrite_file("f", 0x20, false);
  EXPECT_EQ(p.state().files.at("f").metadata.attributes, 0x22u);
  p.pool().overwrite_file("f", 0x4, true);
  EXPECT_EQ(p.state().files.at("f").metadata.attributes, 0x4u);
  p.pool().overwrite_file("f", 0, true);
  EXPECT_EQ(p.state().files.at("f").metadata.attributes, 0x80u);
  p.expect_refused([&] { p.pool().overwrite_file("f", 0x10, false); },
                   "unsupported file attributes", ErrorCode::invalid_argument);
}

TEST(Rename, OntoItselfWritesNothingInAnyVersion) {
  for (const FormatLayout* layout : {&layout_v1, &layout_v6}) {
    // Here v1 pools are formatted with two members and v6 pools with one.
    PoolUnderTest p(*layout, layout->version == 1 ? 2 : 1);
    p.pool().create_file("f");
    // Renaming a name onto itself commits no record, even with replace set, yet a missing source
    // still fails as not_found.
    p.expect_no_record([&] { p.pool().rename("f", "f", true); });
    p.expect_refused([&] { p.pool().rename("g", "g", false); }, "file not found: g",
                     ErrorCode::not_found);
  }
}

TEST(Rename, ReplaceNeedsV6EvenWithoutADestination) {
  PoolUnderTest p(layout_v5);
  p.pool().create_file("a");
  p.pool().create_file("b");
  // The version check on replace comes before the destination lookup, since "c" does not exist.
  p.expect_refused([&] { p.pool().rename("a", "c", true); }, "replace requires v6",
                   ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().rename("a", "b", false); }, "destination already exists",
                   ErrorCode::already_exists);
  p.expect_refused([&] { p.pool().rename("a", "..", false); }, "invalid file name",
                   ErrorCode::invalid_path);
  p.pool().rename("a", "c", false);
  EXPECT_TRUE(p.state().files.contains("c"));
  EXPECT_FALSE(p.state().files.contains("a"));
}

TEST(Rename, V6DirectoriesMoveWithTheirSubtreeButNeverIntoThemselves) {
  PoolUnderTest p(layout_v6);
  p.pool().create_directory("a");
  p.pool().create_file("a/f");
  // A directory may not move into its own subtree.
  p.expect_refused([&] { p.pool().rename("a", "a/b", false); }, "cannot move directory into itself",
                   ErrorCode::invalid_argument);
  // "a" had id 2 and "a/f" id 3; the file keeps its id when its parent moves.
  p.pool().rename("a", "ab", true);  // replace onto a missing name: a plain rename
  EXPECT_EQ(p.state().files.at("ab/f").metadata.file_id, 3u);

  // A subtree whose deepest path would pass 1024 bytes under the new name.
  std::string deep = "ab";
  // Four 200-byte components under "ab" give a deepest path of 2 + 4 × 201 = 806 bytes. Renaming
  // "ab" to 250 bytes makes it 250 + 804 = 1054, beyond 1024, so the whole rename is refused.
  for (int i = 0; i < 4; ++i) {
    deep += "/" + std::string(200, 'n');
    p.pool().create_directory(deep);
  }
  p.expect_refused([&] { p.pool().rename("ab", std::string(250, 'b'), false); },
                   "invalid v6 path length", ErrorCode::invalid_path);
}

TEST(Rename, V6ReplaceNeedsTwoRegularFilesAndAWritableTarget) {
  PoolUnderTest p(layout_v6);
  p.pool().create_file("s");
  p.pool().create_file("t");
  p.pool().create_file("ro", 0x1);
  p.pool().create_directory("d");
  // The ids are s=2, t=3, ro=4 and d=5. Without replace, an existing destination is refused. With
  // replace, both sides must be regular files, in either direction, and the target must not be
  // read-only.
  p.expect_refused([&] { p.pool().rename("s", "t", false); }, "destination already exists",
                   ErrorCode::already_exists);
  p.expect_refused([&] { p.pool().rename("s", "d", true); }, "replace requires two regular files",
                   ErrorCode::access_denied);
  p.expect_refused([&] { p.pool().rename("d", "t", true); }, "replace requires two regular files",
                   ErrorCode::access_denied);
  p.expect_refused([&] { p.pool().rename("s", "ro", true); }, "replace target is read-only",
                   ErrorCode::access_denied);
  p.expect_refused([&] { p.pool().rename("s", "t/x", false); }, "parent is not a directory",
                   ErrorCode::invalid_argument);
  // The replaced target's id 2 is released from file_ids, and "s" now carries the source's id 4.
  p.pool().rename("ro", "s", true);  // the source's own read-only bit does not matter
  EXPECT_EQ(p.state().files.at("s").metadata.file_id, 4u);
  EXPECT_FALSE(p.state().file_ids.contains(2));
}

TEST(SetMetadata, KeepsWithoutARecordAndNormalisesForTheKind) {
  PoolUnderTest p(layout_v6);
  p.pool().create_file("f");
  // Keeping the attributes with all times zero changes nothing and commits no record.
  p.expect_no_record([&] { p.pool().set_metadata(2, kKeepAttributes, 0, 0, 0, 0); });
  // Root (id 1) with attributes 0 normalises to 0x10, while the file keeps 0x80 when its
  // attributes are kept.
  p.pool().set_metadata(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(p.state().root.metadata.attributes, 0x10u);
  p.pool().set_metadata(2, kKeepAttributes, 11, 0, 0, 0);
  EXPECT_EQ(p.state().files.at("f").metadata.creation_time, 11u);
  EXPECT_EQ(p.state().files.at("f").metadata.attributes, 0x80u);
  p.expect_refused([&] { p.pool().set_metadata(2, 0x10, 0, 0, 0, 0); },
                   "unsupported file attributes", ErrorCode::invalid_argument);
  p.expect_refused([&] { p.pool().set_metadata(7, 0, 0, 0, 0, 0); }, "file ID not found",
                   ErrorCode::not_found);

  PoolUnderTest v4(layout_v4);
  // Persistent metadata needs v6, so even root's id is refused on v4.
  v4.expect_refused([&] { v4.pool().set_metadata(1, 0, 0, 0, 0, 0); },
                    "persistent metadata requires v6", ErrorCode::invalid_argument);
}

TEST(NamespaceChanges, AFailedCommitLeavesThePoolReadOnly) {
  PoolUnderTest p(layout_v6);
  // The first flush fails, so the create must fail with io and add no file.
  p.f.devices[0]->set_plan({.fail_flush_at = 1});
  expect_error([&] { p.pool().create_file("f"); }, "member image durable flush failed",
               ErrorCode::io);
  EXPECT_FALSE(p.state().files.contains("f"));
  // After that failure, every mutation is refused as read_only. A missing path is still reported
  // as not_found, so argument checks run before the read-only check.
  p.expect_refused([&] { p.pool().create_file("g"); },
                   "pool is read-only after journal divergence or a failed write",
                   ErrorCode::read_only);
  // Argument checks still come first.
  p.expect_refused([&] { p.pool().remove("g"); }, "file not found: g", ErrorCode::not_found);
}

}  // namespace
}  // namespace korven
