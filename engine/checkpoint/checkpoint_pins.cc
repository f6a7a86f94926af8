// What the last v6 checkpoint pins: the runs its extents use, which free space must not hand
// out before the next checkpoint, and the checksum pages it selects, which a write must not
// overwrite.
#include <algorithm>
#include <vector>

#include "engine/error.h"
#include "engine/space/data_checksum.h"
#include "engine/space/extent_map.h"
#include "engine/state/pool_state.h"

namespace korven {

void PoolState::rebuild_checkpoint_pins() {
  rebuild_checkpoint_pins(extent_runs(*this));
}

void PoolState::rebuild_checkpoint_pins(const std::vector<std::vector<ByteRange>>& runs) {
  pinned_ranges.assign(members.size(), {});
  checkpoint_roots = checksum_roots;
  for (size_t m = 0; m < runs.size(); ++m) {
    std::vector<ByteRange>& merged = pinned_ranges[m];
    for (const ByteRange& run : runs[m]) {
      if (!merged.empty() && run.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, run.second);
      } else {
        merged.push_back(run);
      }
    }
  }
}

namespace {

bool targets_checkpoint_page(const PoolState& state, const ChecksumPageUpdate& update) {
  if (update.member >= state.checkpoint_roots.size()) return false;
  const auto& roots = state.checkpoint_roots[update.member];
  const auto root = roots.find(update.group);
  return root != roots.end() && root->second.page == update.page;
}

}  // namespace

void PoolState::ensure_pages_not_in_checkpoint(const std::vector<ChecksumPageUpdate>& updates) {
  const auto any_target = [&] {
    return std::any_of(updates.begin(), updates.end(), [&](const ChecksumPageUpdate& u) {
      return targets_checkpoint_page(*this, u);
    });
  };
  if (!any_target()) return;
  // Recovery starts from the checkpoint and its pages; overwriting one would leave the
  // checkpoint's data unverifiable. A new checkpoint selects the live pages instead.
  take_write_path_checkpoint();
  if (any_target()) {
    throw Error("v6 checksum page is still selected by the checkpoint", ErrorCode::corrupt);
  }
}

}  // namespace korven
