/*
 * Checks how a Pool built straight from a PoolState answers namespace questions: listings,
 * emptiness tests, lookups by path and by file ID, and the parent-directory rule. Each test fills
 * PoolState::files and file_ids through add, hands the state to a Pool, and may keep a raw pointer
 * so it can query or change the state behind the Pool. Refusals are compared by code and message
 * through refusal. Flat layouts v1 to v5 answer lookups by path and whole listings, but refuse
 * directory, root and file-ID calls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

// Runs `call` and returns the message of the Error it threw ("" when none), checking its code.
template <typename Call>
std::string refusal(Call call, ErrorCode code) {
  // An empty result means nothing was thrown, so comparing against "" asserts success. An Error
  // with the wrong code still returns its message but records a failure. Exceptions of other types
  // are not caught and fail the test.
  try {
    call();
  } catch (const Error& e) {
    EXPECT_EQ(e.code, code) << e.what();
    return e.what();
  }
  return "";
}

// Inserts the entry or overwrites an existing one at that path. The attributes are 0x10 for
// directories and 0x80 for everything else, and the member is kAnyMember, so each entry looks as
// if it had been created normally.
void add(PoolState& state, const std::string& path, uint8_t kind, uint64_t id, uint64_t size = 0) {
  FileEntry& entry = state.files[path];
  entry.path = path;
  entry.metadata.kind = kind;
  entry.metadata.file_id = id;
  entry.metadata.size = size;
  entry.metadata.member = kAnyMember;
  entry.metadata.attributes = kind == kKindDirectory ? 0x10 : 0x80;
  // An id of 0 is not registered, so flat-layout entries added with id 0 cannot be found by file
  // ID.
  if (id != 0) state.file_ids[id] = path;
}

// Keeps the entries in the order they were returned, so the comparisons below check the sequence
// as well as the set.
std::vector<std::string> paths(const std::vector<DirectoryEntry>& entries) {
  std::vector<std::string> out;
  for (const DirectoryEntry& e : entries) out.push_back(e.path);
  return out;
}

// A v6 tree whose names probe the byte order: "a-b" sorts between "a" and "a/b" ('-' is below
// '/'), and the two-byte name sorts after every ASCII name.
class V6Namespace : public testing::Test {
 protected:
  // IDs start at 2 because the root already holds file ID 1, as EntriesByFileId shows. The root's
  // last_write_time is set so that root_metadata can be checked to copy it.
  V6Namespace() {
    auto state = std::make_unique<PoolState>(layout_v6);
    add(*state, "a", kKindDirectory, 2);
    add(*state, "a/b", kKindFile, 3, 42);
    add(*state, "c", kKindFile, 4);
    add(*state, "a/d", kKindDirectory, 5);
    add(*state, "a/d/e", kKindFile, 6);
    add(*state, "a-b", kKindFile, 7);
    add(*state, "ab", kKindFile, 8);
    add(*state, "\xC3\xA9", kKindFile, 9);
    add(*state, "empty", kKindDirectory, 10);
    state->root.metadata.last_write_time = 1234;
    // The raw pointer must be taken before the move empties `state`; tests use it while pool_
    // holds the state.
    state_ = state.get();
    pool_ = std::make_unique<Pool>(std::move(state));
  }

  PoolState* state_;
  std::unique_ptr<Pool> pool_;
};

// list_entries returns every entry except the root, with full paths. list_directory returns only
// direct children, named relative to the directory: "a" gives "b", not "a/b".
TEST_F(V6Namespace, ListingsComeInByteOrder) {
  EXPECT_EQ(paths(pool_->list_entries()),
            (std::vector<std::string>{"a", "a-b", "a/b", "a/d", "a/d/e", "ab", "c", "empty",
                                      "\xC3\xA9"}));
  EXPECT_EQ(paths(pool_->list_directory("")),
            (std::vector<std::string>{"a", "a-b", "ab", "c", "empty", "\xC3\xA9"}));
  EXPECT_EQ(paths(pool_->list_directory("a")), (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(paths(pool_->list_directory("a/d")), (std::vector<std::string>{"e"}));
  EXPECT_TRUE(pool_->list_directory("empty").empty());

  // In byte order "a/b" is the third entry overall, after "a" and "a-b", which is why index 2
  // carries size 42.
  const std::vector<DirectoryEntry> children = pool_->list_directory("a");
  EXPECT_EQ(children[0].metadata, state_->files.at("a/b").metadata);
  EXPECT_EQ(pool_->list_entries()[2].metadata.size, 42u);
}

// A path naming a file is refused with invalid_argument, and a missing path with not_found plus
// the path. "a/" is not trimmed to "a"; it is simply a missing name.
TEST_F(V6Namespace, DirectoryChecks) {
  EXPECT_EQ(refusal([&] { pool_->list_directory("c"); }, ErrorCode::invalid_argument),
            "path is not a directory");
  EXPECT_EQ(refusal([&] { pool_->list_directory("nope"); }, ErrorCode::not_found),
            "file not found: nope");
  EXPECT_EQ(refusal([&] { pool_->list_directory("a/"); }, ErrorCode::not_found),
            "file not found: a/");

  // The root "" counts as a directory. "a/d" is not empty because it holds "a/d/e".
  EXPECT_FALSE(pool_->directory_is_empty(""));
  EXPECT_FALSE(pool_->directory_is_empty("a"));
  EXPECT_FALSE(pool_->directory_is_empty("a/d"));
  EXPECT_TRUE(pool_->directory_is_empty("empty"));
  EXPECT_EQ(refusal([&] { pool_->directory_is_empty("c"); }, ErrorCode::invalid_argument),
            "path is not a directory");
  EXPECT_EQ(refusal([&] { pool_->directory_is_empty("a/x"); }, ErrorCode::not_found),
            "file not found: a/x");
}

// stat returns a copy, so changing the stored size to 7 afterwards leaves the copy at 42.
TEST_F(V6Namespace, EntriesByPathAreExactCopies) {
  const DirectoryEntry entry = pool_->stat("a/b");
  EXPECT_EQ(entry.path, "a/b");
  EXPECT_EQ(entry.metadata.size, 42u);
  state_->files.at("a/b").metadata.size = 7;  // a later change does not reach the copy
  EXPECT_EQ(entry.metadata.size, 42u);

  // Lookups match bytes exactly: a different case, leading, trailing or doubled slashes all miss.
  // "" also misses through stat, so the root is reached only through root_metadata.
  for (const char* missing : {"", "A", "a/b/", "/a/b", "a//b", "x"}) {
    EXPECT_EQ(refusal([&] { pool_->stat(missing); }, ErrorCode::not_found),
              std::string("file not found: ") + missing);
  }
  const DirectoryEntry root = pool_->root_metadata();
  EXPECT_EQ(root.path, "");
  EXPECT_EQ(root.metadata.file_id, 1u);
  EXPECT_EQ(root.metadata.last_write_time, 1234u);
}

// ID 1 maps to the root path "". The values 0, 11 (one past the highest ID the fixture assigns)
// and the largest uint64 are all unknown.
TEST_F(V6Namespace, EntriesByFileId) {
  EXPECT_EQ(pool_->path_for_file_id(1), "");
  EXPECT_EQ(pool_->path_for_file_id(6), "a/d/e");
  for (uint64_t unknown : {0ull, 11ull, ~0ull}) {
    EXPECT_EQ(refusal([&] { pool_->path_for_file_id(unknown); }, ErrorCode::not_found),
              "file ID not found");
    EXPECT_EQ(refusal([&] { state_->find_entry_by_id(unknown); }, ErrorCode::not_found),
              "file ID not found");
  }
  // Comparing addresses shows that find_entry_by_id returns the stored entry itself, the root
  // included, not a copy.
  EXPECT_EQ(&state_->find_entry_by_id(1), &state_->root);
  EXPECT_EQ(&state_->find_entry_by_id(3), &state_->files.at("a/b"));
}

// An empty message here means no throw. Only the parent is checked, so "/x" passes even though
// stat would not find such a path.
TEST_F(V6Namespace, ParentDirectoryRule) {
  for (const char* fine : {"top", "a/new", "a/d/new", "/x"}) {
    EXPECT_EQ(refusal([&] { state_->require_parent_directory(fine); }, ErrorCode::not_found), "")
        << fine;
  }
  EXPECT_EQ(
      refusal([&] { state_->require_parent_directory("a/b/c"); }, ErrorCode::invalid_argument),
      "parent is not a directory");
  // The message names the missing parent "a/x", not the full path.
  EXPECT_EQ(refusal([&] { state_->require_parent_directory("a/x/c"); }, ErrorCode::not_found),
            "file not found: a/x");
}

// Children whose names continue a sibling's name with a byte below '/' sort between that
// sibling and its subtree, so a listing has to step over each subtree without losing them.
TEST(V6Listing, ChildrenInterleavedWithSiblingSubtrees) {
  // ' ' (0x20), '-' (0x2D) and '.' (0x2E) sort below '/' (0x2F), and '0' (0x30) above it. The
  // order under "p" is therefore a, a b, a b/q, a-b, a.c, a.c/r, a/x, a/y, a/y/z, a0, b. The
  // subtree of "a" comes after its siblings a b, a-b and a.c, yet only the names after "p/" may be
  // listed.
  auto state = std::make_unique<PoolState>(layout_v6);
  uint64_t id = 2;
  // Directories take IDs 2 to 8 and files 9 to 17, so no two entries share an ID.
  for (const char* dir : {"p", "p/a", "p/a/y", "p/a b", "p/a.c", "p b", "q"}) {
    add(*state, dir, kKindDirectory, id++);
  }
  for (const char* file :
       {"p/a/x", "p/a/y/z", "p/a b/q", "p/a-b", "p/a.c/r", "p/a0", "p/b", "p b/k", "p-x"}) {
    add(*state, file, kKindFile, id++);
  }
  Pool pool(std::move(state));
  // At the root, "p b/k" lies between "p b" and "p-x", and the whole "p/" subtree lies between
  // "p-x" and "q".
  EXPECT_EQ(paths(pool.list_directory("")), (std::vector<std::string>{"p", "p b", "p-x", "q"}));
  EXPECT_EQ(paths(pool.list_directory("p")),
            (std::vector<std::string>{"a", "a b", "a-b", "a.c", "a0", "b"}));
  EXPECT_EQ(paths(pool.list_directory("p/a")), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(paths(pool.list_directory("p/a.c")), (std::vector<std::string>{"r"}));
  EXPECT_TRUE(pool.list_directory("q").empty());
  EXPECT_FALSE(pool.directory_is_empty(""));
}

TEST(EmptyV6Pool, RootIsEmpty) {
  Pool pool(std::make_unique<PoolState>(layout_v6));
  EXPECT_TRUE(pool.directory_is_empty(""));
  EXPECT_TRUE(pool.list_directory("").empty());
  EXPECT_TRUE(pool.list_entries().empty());
  // A pool with no entries still reports directory attributes 0x10 for the root.
  EXPECT_EQ(pool.root_metadata().metadata.attributes, 0x10u);
}

// The check runs on the PoolState directly, without a Pool. The root is not empty as soon as it
// has a child, even if that child is itself an empty directory.
TEST(EmptyV6Pool, RootWithOnlyNestedEntriesIsNotEmpty) {
  auto state = std::make_unique<PoolState>(layout_v6);
  add(*state, "d", kKindDirectory, 2);
  PoolState& raw = *state;
  EXPECT_FALSE(raw.directory_is_empty(""));
  EXPECT_TRUE(raw.directory_is_empty("d"));
}

TEST(OlderVersions, FlatNamespaceAnswersOnlyFlatQuestions) {
  // The entries use id 0, so file_ids stays empty. They are inserted as b then a and still listed
  // in sorted order.
  for (const FormatLayout* layout : {&layout_v1, &layout_v2, &layout_v3, &layout_v4, &layout_v5}) {
    SCOPED_TRACE(layout->version);
    auto state = std::make_unique<PoolState>(*layout);
    add(*state, "b.bin", kKindFile, 0, 5);
    add(*state, "a.txt", kKindFile, 0, 3);
    Pool pool(std::move(state));
    EXPECT_EQ(paths(pool.list_entries()), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(pool.stat("b.bin").metadata.size, 5u);
    // The version check comes before any lookup, so even the root is refused.
    EXPECT_EQ(refusal([&] { pool.list_directory(""); }, ErrorCode::invalid_argument),
              "directories require v6");
    EXPECT_EQ(refusal([&] { pool.list_directory("a.txt"); }, ErrorCode::invalid_argument),
              "directories require v6");
    EXPECT_EQ(refusal([&] { pool.directory_is_empty(""); }, ErrorCode::invalid_argument),
              "directories require v6");
    EXPECT_EQ(refusal([&] { pool.root_metadata(); }, ErrorCode::invalid_argument),
              "root metadata requires v6");
    EXPECT_EQ(refusal([&] { pool.path_for_file_id(1); }, ErrorCode::invalid_argument),
              "file IDs require v6");
    // Lookup by path is not limited by version, so a missing name still gives not_found.
    EXPECT_EQ(refusal([&] { pool.stat("missing"); }, ErrorCode::not_found),
              "file not found: missing");
  }
}

}  // namespace
}  // namespace korven
