// Formatting v4 to v6 pools: the journal halves zeroed and checkpoint generation 1 in slot 0
// of every member before any header exists; v6 optionally encrypted.
#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "crypto/derived_key.h"
#include "crypto/password_handoff.h"
#include "crypto/random.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/error.h"
#include "engine/files/system_time.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/layout/data_area.h"
#include "engine/layout/journal_format.h"
#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_pool.h"
#include "engine/pool/format_support.h"
#include "engine/state/pool_state.h"

namespace korven {
namespace {

// This iteration count derives the key and is recorded in every header next to the salt.
constexpr uint32_t kFormatIterations = 600000;

// Draws the 16 bytes from fill_random; encrypted pools use it for both the pool id and the member
// ids.
std::array<uint8_t, 16> secure_identity() {
  std::array<uint8_t, 16> id{};
  fill_random(MutableByteSpan(id));
  return id;
}

void check_specs(const std::vector<MemberImageSpec>& specs, const FormatLayout& layout) {
  // Only v6 allows a single member; every version allows at most 16.
  const size_t fewest = layout.version == 6 ? 1 : 2;
  if (specs.size() < fewest || specs.size() > 16)
    refuse_invalid_argument("unsupported v4-v6 image geometry");
  uint64_t capacity = 0;
  std::vector<std::u16string> keys;
  for (const MemberImageSpec& spec : specs) {
    if (spec.size < minimum_member_size(layout.version) || spec.size >= (uint64_t{1} << 63) ||
        spec.size % layout.block_size != 0) {
      refuse_invalid_argument("unsupported v4-v6 image geometry");
    }
    // Capacity counts only the data area, from the data offset up to the end that data_area_end
    // gives for this version and size.
    const uint64_t usable = data_area_end(layout.version, spec.size) - layout.data_offset;
    if (capacity > UINT64_MAX - usable)
      refuse_invalid_argument("v4-v6 image capacity exceeds range");
    capacity += usable;
    // As in v3, each spec's size checks come before its path checks, so errors are reported in
    // slot order.
    if (spec.path.empty() || !image_path_is_free(spec.path)) {
      refuse_invalid_argument("v4 format requires new image paths");
    }
    std::u16string key = image_path_key(spec.path);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      refuse_invalid_argument("v4 image paths must be distinct");
    }
    keys.push_back(std::move(key));
  }
}

}  // namespace

void format_v4_to_v6_members(const std::vector<MemberImageSpec>& specs, const FormatLayout& layout,
                             ByteSpan password, bool encrypted) {
  // A plain request never looks at the password.
  if (encrypted && (layout.version != 6 || password.size == 0)) {
    refuse_invalid_argument("encrypted format requires a password");
  }
  // A mount hands the password over in one frame; a pool under a longer one could never mount.
  if (encrypted && password.size > kMaxHandoffPasswordSize)
    refuse_invalid_argument(kPasswordTooLongForHandoff);
  // The password checks come before the spec checks, and both finish before any key derivation or
  // file creation.
  check_specs(specs, layout);

  // For plain pools the salt stays zeroed and is never written.
  std::array<uint8_t, kKeySaltSize> salt{};
  std::optional<DerivedKey> key;  // wiped by its destructor on every way out
  PoolId pool_id;
  // The slow key derivation finishes before any image exists. The salt and the pool id come from
  // fill_random.
  if (encrypted) {
    fill_random(MutableByteSpan(salt));
    key.emplace(
        derive_key(password, std::span<const uint8_t, kKeySaltSize>(salt), kFormatIterations));
    pool_id = secure_identity();
  } else {
    pool_id = random_identity();
  }
  const std::vector<MemberId> member_ids =
      draw_member_ids(specs.size(), encrypted ? secure_identity : random_identity);
  std::vector<ManifestEntry> manifest;
  // Every member's header gets this same manifest.
  for (size_t slot = 0; slot < specs.size(); ++slot) {
    manifest.push_back({member_ids[slot], specs[slot].size});
  }

  // The state only gathers the members (closed from the last slot down when it goes) and
  // gives the first checkpoint's payload the layout every checkpoint has.
  PoolState state(layout);
  // Each image is created and sized in slot order; if one fails, the images made before it stay on
  // disk.
  for (const MemberImageSpec& spec : specs) {
    std::unique_ptr<DiskImage> image = create_member_image(spec.path);
    image->set_size(spec.size);
    state.members.push_back(std::make_unique<PoolMember>(std::move(image), true));
  }
  for (size_t slot = 0; slot < specs.size(); ++slot) {
    MemberHeader& header = state.members[slot]->header;
    // The header is reset to its defaults before its fields are filled in.
    header = MemberHeader();
    header.pool_id = pool_id;
    header.member_id = member_ids[slot];
    header.member_index = static_cast<uint8_t>(slot);
    header.member_size = specs[slot].size;
    header.member_count = static_cast<uint8_t>(specs.size());
    header.manifest = manifest;
    if (encrypted) {
      header.encrypted = true;
      header.kdf_salt = salt;
      header.kdf_iterations = kFormatIterations;
      // The same key goes to every member, and it is attached before the journal and checkpoint
      // writes below.
      state.members[slot]->attach_cipher(*key);
    }
  }

  // Each member's data tail starts at the data offset, so the first checkpoint records empty data
  // areas.
  state.data_tails.assign(specs.size(), layout.data_offset);
  if (layout.version == 6) {
    // The four root times share one reading of the clock.
    const uint64_t now = current_filetime();
    FileMetadata& root = state.root.metadata;
    root.creation_time = root.last_access_time = root.last_write_time = root.change_time = now;
  }
  // The payload is built from `state`, so it must come after the data tails and the root times are
  // set.
  const CheckpointRecord first{1, 1, 0, build_checkpoint_payload(state)};

  const std::vector<uint8_t> zeros(layout.block_size, 0);
  // For each member, the first block of each journal half is zeroed and flushed before that
  // member's checkpoint goes into slot 0.
  for (auto& member : state.members) {
    member->write(journal_half_start(0), zeros.data(), zeros.size());
    member->write(journal_half_start(1), zeros.data(), zeros.size());
    member->sync();
    write_checkpoint_slot(*member, 0, first, layout);
  }

  // Encrypted headers take the HMAC key from the derived key; plain headers get an empty span.
  const ByteSpan header_key = encrypted ? ByteSpan(key->hmac_key()) : ByteSpan();
  // The headers are written only after every member holds its checkpoint, and in slot order. Any
  // member whose header is still missing keeps its zeroed start and cannot be opened.
  for (auto& member : state.members) {
    write_member_header(*member, member->header, layout, header_key);
  }
  // After this returns, `state` closes the members, and `key`, if set, is wiped.
  flush_member_image_folders(specs);
}

void format_v4(const std::vector<std::u16string>& paths, uint64_t size) {
  // The plain wrappers pass an empty password with `encrypted` false; only the two v6 encrypted
  // wrappers pass a password.
  format_v4_to_v6_members(make_member_image_specs(paths, size), layout_v4, ByteSpan(), false);
}
void format_v4_specs(const std::vector<MemberImageSpec>& specs) {
  format_v4_to_v6_members(specs, layout_v4, ByteSpan(), false);
}
void format_v5(const std::vector<std::u16string>& paths, uint64_t size) {
  format_v4_to_v6_members(make_member_image_specs(paths, size), layout_v5, ByteSpan(), false);
}
void format_v5_specs(const std::vector<MemberImageSpec>& specs) {
  format_v4_to_v6_members(specs, layout_v5, ByteSpan(), false);
}
void format_v6(const std::vector<std::u16string>& paths, uint64_t size) {
  format_v4_to_v6_members(make_member_image_specs(paths, size), layout_v6, ByteSpan(), false);
}
void format_v6_specs(const std::vector<MemberImageSpec>& specs) {
  format_v4_to_v6_members(specs, layout_v6, ByteSpan(), false);
}
void format_v6_encrypted(const std::vector<std::u16string>& paths, uint64_t size,
                         ByteSpan password) {
  format_v4_to_v6_members(make_member_image_specs(paths, size), layout_v6, password, true);
}
void format_v6_specs_encrypted(const std::vector<MemberImageSpec>& specs, ByteSpan password) {
  format_v4_to_v6_members(specs, layout_v6, password, true);
}

}  // namespace korven
