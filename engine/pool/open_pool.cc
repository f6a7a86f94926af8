// The open functions of image pools: one builder per format version, each opening its images
// its own way before the shared assembly.
#include "engine/pool/open_pool.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/member/disk_image.h"
#include "engine/member/pool_member.h"
#include "engine/pool/repair_sidecar.h"
#include "platform/path_identity.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// The upper bound of 16 holds for every version; `fewest` is 2 except for v6, which allows 1.
void require_count(const std::vector<std::u16string>& paths, size_t fewest, const char* message) {
  if (paths.size() < fewest || paths.size() > 16) refuse_invalid_argument(message);
}

// Every sidecar is looked for before any image is opened, so a pool under repair is never
// touched, not even by the exclusive open.
void refuse_pending_repair(const std::vector<std::u16string>& paths, const char* message) {
  for (const std::u16string& path : paths) {
    if (repair_sidecar_exists(path)) throw Error(message, ErrorCode::corrupt);
  }
}

// Opens an existing image (create_new is false) and wraps it in a member. test_io_hooks turns on
// the write fault hooks.
std::unique_ptr<PoolMember> open_image_member(const std::u16string& path, bool read_only,
                                              bool test_io_hooks) {
  return std::make_unique<PoolMember>(
      std::make_unique<DiskImage>(path, /*create_new=*/false, read_only), test_io_hooks);
}

// Opens the images in the order of `paths`. If one open throws, the members already opened are
// released as the vector unwinds. Slot order is decided later by assemble from each header.
std::vector<std::unique_ptr<PoolMember>> open_image_members(
    const std::vector<std::u16string>& paths, bool read_only, bool test_io_hooks) {
  std::vector<std::unique_ptr<PoolMember>> members;
  for (const std::u16string& path : paths) {
    members.push_back(open_image_member(path, read_only, test_io_hooks));
  }
  return members;
}

void construct_v5_or_v6(PoolState& state, const std::vector<std::u16string>& paths, bool read_only,
                        ByteSpan password, bool password_given) {
  // Records the requested mode. v5 and v6 refuse a pending repair sidecar in either mode.
  state.writable = !read_only;
  refuse_pending_repair(paths, "member has a pending repair sidecar");
  // The fault hooks simulate crashes of writes; a read-only open has none to simulate.
  state.assemble(open_image_members(paths, read_only, !read_only), password, password_given);
}

// Builds the state with the layout and mode, lets `build` open and assemble the members, then
// hands ownership to the Pool. If `build` throws, the unique_ptr frees the partial state.
Pool open_with(const FormatLayout& layout, bool read_only,
               const std::function<void(PoolState&)>& build) {
  auto state = std::make_unique<PoolState>(layout, read_only);
  build(*state);
  return Pool(std::move(state));
}

}  // namespace

// Both members are opened read-write before the identity test. same_file gives no value when the
// comparison itself fails, which becomes a platform error. It gives true when both names lead to
// one file.
Pool open_two_image_pool(const std::u16string& path_a, const std::u16string& path_b,
                         const FormatLayout& layout) {
  // No password is given because v1 and v2 have no encryption.
  auto state = std::make_unique<PoolState>(layout);
  std::vector<std::unique_ptr<PoolMember>> members;
  members.push_back(open_image_member(path_a, false, false));
  members.push_back(open_image_member(path_b, false, false));
  const std::optional<bool> same = platform::same_file(path_a, path_b);
  if (!same) platform::throw_last_error("cannot compare pool member images");
  if (*same) refuse_invalid_argument("pool members must be different images");
  state->assemble(std::move(members), ByteSpan(), false);
  return Pool(std::move(state));
}

// v3 checks no repair sidecar and opens without fault hooks.
void PoolState::construct_v3_images(const std::vector<std::u16string>& paths) {
  require_count(paths, 2, "v3 requires 2 to 16 members");
  assemble(open_image_members(paths, false, false), ByteSpan(), false);
}

void PoolState::construct_v4(const std::vector<std::u16string>& paths) {
  require_count(paths, 2, "v4 requires 2 to 16 members");
  // Unlike v3, v4 refuses a pending repair and opens with fault hooks on.
  refuse_pending_repair(paths, "v4 repair is incomplete; run korven-check offline before mounting");
  assemble(open_image_members(paths, false, true), ByteSpan(), false);
}

void PoolState::construct_v5(const std::vector<std::u16string>& paths, bool read_only) {
  require_count(paths, 2, "v5 requires 2 to 16 members");
  construct_v5_or_v6(*this, paths, read_only, ByteSpan(), false);
}

// The password and the password_given flag are forwarded unchanged to assemble, which checks them
// against the headers.
void PoolState::construct_v6(const std::vector<std::u16string>& paths, bool read_only,
                             ByteSpan password, bool password_given) {
  require_count(paths, 1, "v6 requires 1 to 16 members");
  construct_v5_or_v6(*this, paths, read_only, password, password_given);
}

// v1 and v2 take exactly two paths and use the shared two-image opener instead of open_with.
Pool Pool::open_v1(const std::u16string& path_a, const std::u16string& path_b) {
  return open_two_image_pool(path_a, path_b, layout_v1);
}

Pool Pool::open_v2(const std::u16string& path_a, const std::u16string& path_b) {
  return open_two_image_pool(path_a, path_b, layout_v2);
}

Pool Pool::open_v3(const std::vector<std::u16string>& paths) {
  return open_with(layout_v3, false, [&](PoolState& s) { s.construct_v3_images(paths); });
}

Pool Pool::open_v4(const std::vector<std::u16string>& paths) {
  return open_with(layout_v4, false, [&](PoolState& s) { s.construct_v4(paths); });
}

// The same read_only value goes to open_with and to the builder, so the PoolState mode and the
// writable flag agree.
Pool Pool::open_v5(const std::vector<std::u16string>& paths) {
  return open_with(layout_v5, false, [&](PoolState& s) { s.construct_v5(paths, false); });
}

Pool Pool::open_v5_read_only(const std::vector<std::u16string>& paths) {
  return open_with(layout_v5, true, [&](PoolState& s) { s.construct_v5(paths, true); });
}

Pool Pool::open_v6(const std::vector<std::u16string>& paths) {
  return open_with(layout_v6, false,
                   [&](PoolState& s) { s.construct_v6(paths, false, ByteSpan(), false); });
}

Pool Pool::open_v6_read_only(const std::vector<std::u16string>& paths) {
  return open_with(layout_v6, true,
                   [&](PoolState& s) { s.construct_v6(paths, true, ByteSpan(), false); });
}

// With password_given true, a plain pool is refused with access_denied rather than the password
// being ignored. The plain opens pass false, so an encrypted pool they meet fails as needing a
// password.
Pool Pool::open_v6_encrypted(const std::vector<std::u16string>& paths, ByteSpan password) {
  return open_with(layout_v6, false,
                   [&](PoolState& s) { s.construct_v6(paths, false, password, true); });
}

Pool Pool::open_v6_encrypted_read_only(const std::vector<std::u16string>& paths,
                                       ByteSpan password) {
  return open_with(layout_v6, true,
                   [&](PoolState& s) { s.construct_v6(paths, true, password, true); });
}

}  // namespace korven
