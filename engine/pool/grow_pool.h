#ifndef KORVEN_ENGINE_POOL_GROW_POOL_H_
#define KORVEN_ENGINE_POOL_GROW_POOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/byte_span.h"

namespace korven {

// One member of a v6 pool to grow: its image, the new image to create and the new size.
struct GrowMemberSpec {
  std::u16string source_path;
  std::u16string destination_path;  // must not exist
  uint64_t new_size = 0;            // bytes
};

// Makes a larger copy of a v6 pool on new images, one entry per member of the pool in any
// order. The sources must open read-only and scrub clean; each is then copied byte for byte
// into its new image (all-zero MiB skipped), its checksum pages are moved to the end of the
// larger image and its headers rewritten with the new sizes in the manifest; the folders
// holding the new images are flushed, once each, so their names are durable; the copy must
// then open read-only and scrub clean. `password` unlocks an encrypted pool and is not used
// for a plain one.
//
// The sources are never opened for writing. Destination images created before a failure stay
// on disk, possibly partly copied or without valid headers. The pool key is wiped on every
// path.
//
// Throws Error invalid_argument "grow needs every v6 member", "invalid expanded member size",
// "empty grow path", "grow paths must be distinct", "grow cannot shrink a member", "no member
// size increased"; Error already_exists "expanded destination already exists"; Error corrupt
// "source pool needs repair or has damaged data", "grow member list is incomplete or
// duplicated", "grow members disagree on pool manifest", "expanded copy failed verification;
// originals are intact"; Error access_denied "grow requires pool password"; std::system_error
// "cannot flush member image folder" with the platform's error; and unchanged the
// errors of the opens, header reads, MAC checks, key derivation and image and member I/O.
void grow_v6(const std::vector<GrowMemberSpec>& entries, ByteSpan password);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_GROW_POOL_H_
