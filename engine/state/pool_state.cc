#include "engine/state/pool_state.h"

#include "engine/member/pool_member.h"
#include "engine/state/path_rules.h"

namespace korven {
namespace {

DirectoryEntry initial_root() {
  DirectoryEntry root;
  root.metadata.member = kAnyMember;
  root.metadata.file_id = kRootFileId;
  root.metadata.kind = kKindDirectory;
  root.metadata.attributes = kAttributeDirectory;
  return root;
}

}  // namespace

PoolState::PoolState(const FormatLayout& layout, bool read_only)
    : root(initial_root()), layout(layout), writable(!read_only) {}

PoolState::~PoolState() {
  // Reverse declaration order, spelled out because a vector does not promise the order in
  // which it destroys its elements and members must close from the highest slot down.
  checkpoint_roots.clear();
  pinned_ranges.clear();
  checksum_roots.clear();
  free_space.clear();
  data_tails.clear();
  root = DirectoryEntry();
  file_ids.clear();
  files.clear();
  while (!members.empty()) members.pop_back();
}

}  // namespace korven
