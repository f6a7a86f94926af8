// Growing a v6 pool into a larger copy: checks, the source health test, the copy of every
// member, the new headers and the verification of the copy.
#include "engine/pool/grow_pool.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "crypto/derived_key.h"
#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"
#include "engine/pool/format_support.h"
#include "engine/pool/grow_copy.h"
#include "engine/pool/path_presence.h"
#include "engine/state/pool.h"

namespace korven {
namespace {

// The smallest member size the v6 layout accepts; a grown size below it is refused before any
// image is opened.
constexpr uint64_t kSmallestMember = minimum_member_size(6);
// The same upper bound the open functions use, so a list longer than any v6 pool can hold is
// refused early.
constexpr size_t kMostMembers = 16;

// Steps before anything is opened: count, sizes, paths distinct, destinations new.
void check_entries(const std::vector<GrowMemberSpec>& entries) {
  if (entries.empty() || entries.size() > kMostMembers)
    refuse_invalid_argument("grow needs every v6 member");
  // Holds the image_path_key of every path taken so far. Sources and destinations share this one
  // list, so a destination equal to any source is refused as well.
  std::vector<std::u16string> taken;
  const auto take = [&taken](const std::u16string& path) {
    if (path.empty()) refuse_invalid_argument("empty grow path");
    std::u16string key = image_path_key(path);
    if (std::find(taken.begin(), taken.end(), key) != taken.end()) {
      refuse_invalid_argument("grow paths must be distinct");
    }
    taken.push_back(std::move(key));
  };
  for (const GrowMemberSpec& entry : entries) {
    // Sizes must be whole blocks and not below the v6 minimum. Growth against the current size can
    // only be checked once the headers are read in grow_v6.
    if (entry.new_size < kSmallestMember || entry.new_size % layout_v6.block_size != 0) {
      refuse_invalid_argument("invalid expanded member size");
    }
    take(entry.source_path);
    take(entry.destination_path);
    // This runs after the entry's paths are taken, so a repeated path is reported before the
    // destination test.
    if (something_exists_at(entry.destination_path)) {
      throw Error("expanded destination already exists", ErrorCode::already_exists);
    }
  }
}

// Opens `paths` as a v6 pool read-only and returns whether it is healthy: no incomplete final
// commit and no bad block. The open's own refusals propagate.
bool opens_clean(const std::vector<std::u16string>& paths, bool encrypted, ByteSpan password) {
  const Pool pool = encrypted ? Pool::open_v6_encrypted_read_only(paths, password)
                              : Pool::open_v6_read_only(paths);
  // The journal test comes first because scrub throws on a diverged journal. The short-circuit
  // turns that case into false instead.
  return !pool.has_incomplete_final_commit() && pool.scrub() == 0;
}

// Only these three fields are compared here; member index, count and size are checked separately
// by grow_v6.
bool same_pool(const MemberHeader& a, const MemberHeader& reference) {
  return a.pool_id == reference.pool_id && a.manifest == reference.manifest &&
         a.encrypted == reference.encrypted;
}

}  // namespace

void grow_v6(const std::vector<GrowMemberSpec>& entries, ByteSpan password) {
  check_entries(entries);

  std::vector<std::u16string> source_paths;
  std::vector<std::u16string> destination_paths;
  for (const GrowMemberSpec& entry : entries) {
    source_paths.push_back(entry.source_path);
    destination_paths.push_back(entry.destination_path);
  }
  // The open mode for the health test comes from the first source image alone. The encrypted flag
  // in the headers read below decides whether a key is derived.
  const bool encrypted = member_image_is_encrypted(entries[0].source_path);
  if (!opens_clean(source_paths, encrypted, password)) {
    refuse_corrupt("source pool needs repair or has damaged data");
  }

  // Declared before the destinations so that, on every path, the destinations close first.
  std::optional<DerivedKey> key;  // wiped by its destructor
  std::vector<std::unique_ptr<PoolMember>> sources;
  // Maps each header's member_index to the position of its entry, with SIZE_MAX for a slot not yet
  // claimed. With n entries, n distinct indices below n fill every slot, so the manifest loop
  // below never meets SIZE_MAX.
  std::vector<size_t> entry_of_index(entries.size(), SIZE_MAX);
  bool any_larger = false;
  for (size_t e = 0; e < entries.size(); ++e) {
    auto member = std::make_unique<PoolMember>(
        std::make_unique<DiskImage>(entries[e].source_path, false, /*read_only=*/true), false);
    member->read_header(layout_v6);
    const MemberHeader& header = member->header;
    if (header.member_index >= entries.size() || entry_of_index[header.member_index] != SIZE_MAX) {
      refuse_corrupt("grow member list is incomplete or duplicated");
    }
    // A member may keep its size as long as one member grows. copy_member_to_larger_image requires
    // a new size not below the old one.
    if (entries[e].new_size < header.member_size)
      refuse_invalid_argument("grow cannot shrink a member");
    entry_of_index[header.member_index] = e;
    any_larger = any_larger || entries[e].new_size > header.member_size;
    sources.push_back(std::move(member));
  }
  if (!any_larger) refuse_invalid_argument("no member size increased");

  const MemberHeader& reference = sources[0]->header;
  for (const auto& source : sources) {
    if (!same_pool(source->header, reference))
      refuse_corrupt("grow members disagree on pool manifest");
  }
  // The images may have changed since the health check; never index past the entries.
  if (reference.manifest.size() != entries.size()) {
    refuse_corrupt("grow member list is incomplete or duplicated");
  }
  const bool pool_encrypted = reference.encrypted;
  if (pool_encrypted) {
    // This is checked before derivation: a plain pool may be given an empty password, but an
    // encrypted pool then gets access_denied.
    if (password.size == 0) throw Error("grow requires pool password", ErrorCode::access_denied);
    key.emplace(derive_key(password, std::span<const uint8_t, 32>(reference.kdf_salt),
                           reference.kdf_iterations));
    // A wrong password fails at the first header MAC check, before any destination image exists.
    for (auto& source : sources) {
      source->verify_header_mac(ByteSpan(key->hmac_key()));
      source->attach_cipher(*key);
    }
  }

  // Example: entries [member 1 to S1, member 0 to S0] give entry_of_index {1, 0}, so
  // manifest[0].size becomes S0 and manifest[1].size becomes S1. Every destination gets this one
  // manifest.
  std::vector<ManifestEntry> manifest = reference.manifest;
  for (size_t index = 0; index < manifest.size(); ++index) {
    manifest[index].size = entries[entry_of_index[index]].new_size;
  }

  std::vector<std::unique_ptr<PoolMember>> destinations;
  for (size_t e = 0; e < entries.size(); ++e) {
    // Destinations are indexed like the entries, not by member index. sources[e] was opened from
    // entries[e], so each pair matches.
    destinations.push_back(copy_member_to_larger_image(*sources[e], entries[e].destination_path,
                                                       entries[e].new_size, key ? &*key : nullptr));
  }
  const ByteSpan header_key = key ? ByteSpan(key->hmac_key()) : ByteSpan();
  for (size_t e = 0; e < entries.size(); ++e) {
    // The copied header still carries the old size. The new size and manifest are written with the
    // HMAC key, which is empty for a plain pool. The in-memory header is then updated to match.
    MemberHeader header = sources[e]->header;
    header.member_size = entries[e].new_size;
    header.manifest = manifest;
    write_member_header(*destinations[e], header, layout_v6, header_key);
    destinations[e]->header = std::move(header);
  }
  // Both sides are closed before the folders are flushed and the copy is reopened, so the
  // verification open never meets images still held here.
  destinations.clear();
  sources.clear();
  flush_member_image_folders(destination_paths);

  // The sources were only ever read, so on this refusal they stay as the health test found them.
  if (!opens_clean(destination_paths, pool_encrypted, password)) {
    refuse_corrupt("expanded copy failed verification; originals are intact");
  }
}

}  // namespace korven
