#ifndef KORVEN_ENGINE_POOL_FORMAT_POOL_H_
#define KORVEN_ENGINE_POOL_FORMAT_POOL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/byte_span.h"
#include "engine/layout/format_layout.h"

namespace korven {

// Formatting a new pool on new member image files. Every format checks its paths and sizes
// before it creates any file, then creates and sizes the images, lays down what the version
// needs before its first open (the zeroed start of the journal, from v4 on the first
// checkpoint), writes the member headers last, in slot order, and then flushes each folder that
// holds a new image once, so the images' names survive a power loss. Until a member's header is
// written its first 8192 bytes are zero, which no open accepts, so a format that stopped early
// leaves images that cannot be opened. Nothing is cleaned up after a failure: images created
// so far stay on disk, and a new format must use new paths.
//
// Refusals are Error invalid_argument; failures of creating and writing images propagate
// unchanged (Error io "cannot create new member image: " + path, among others), as does a
// std::system_error when a path's existence cannot be examined, and std::system_error "cannot
// flush member image folder" with the platform's error when a folder flush fails. Nothing is
// kept open after a format returns.

// One member image to create; its slot is its position in the list.
struct MemberImageSpec {
  std::u16string path;
  uint64_t size = 0;  // bytes
};

// Returns one spec per path, in order, all of `size` bytes.
std::vector<MemberImageSpec> make_member_image_specs(const std::vector<std::u16string>& paths,
                                                     uint64_t size);

// v1 and v2: exactly two images of one size.
// Throws "unsupported member image size" for a size below 8 MiB (v1) or 256 MiB (v2), from
// 2^63 on, or off the block size; "format requires two new, distinct image paths" when the
// paths are equal as text or either exists.
// Requires: `layout` is layout_v1 or layout_v2.
void format_two_image_pool(const std::u16string& path_a, const std::u16string& path_b,
                           uint64_t size, const FormatLayout& layout);
void format_v1(const std::u16string& path_a, const std::u16string& path_b, uint64_t size);
void format_v2(const std::u16string& path_a, const std::u16string& path_b, uint64_t size);

// v3: 2 to 16 images.
// Throws "unsupported v3 image geometry" for a count outside 2 to 16 or a size below 256 MiB,
// from 2^63 on, off 4096 or overflowing the capacity sum; "v3 format requires new image paths"
// for an empty or existing path; "v3 image paths must be distinct" for two paths that name one
// file once made absolute, normal and folded to one case.
void format_v3_members(const std::vector<MemberImageSpec>& specs);
void format_v3(const std::vector<std::u16string>& paths, uint64_t size);
void format_v3_specs(const std::vector<MemberImageSpec>& specs);

// v4 to v6: 2 to 16 images (v6: 1 to 16), v6 optionally encrypted under `password`.
// Throws "encrypted format requires a password" for an encrypted request that is not v6 or
// has an empty password; "Korven password must be at most 4096 UTF-8 bytes" for an encrypted
// request whose password no mount could hand over; "unsupported v4-v6 image geometry" for a bad
// count or a size below 512 MiB (v4) or 384 MiB (v5, v6), from 2^63 on or off 4096; "v4-v6
// image capacity exceeds range" when the data capacities overflow 64 bits; "v4 format requires
// new image paths" and "v4 image paths must be distinct" as for v3. The pool key derived from the
// password is wiped when the format ends, whatever its outcome.
// Requires: `layout` is layout_v4, layout_v5 or layout_v6.
void format_v4_to_v6_members(const std::vector<MemberImageSpec>& specs, const FormatLayout& layout,
                             ByteSpan password, bool encrypted);
void format_v4(const std::vector<std::u16string>& paths, uint64_t size);
void format_v4_specs(const std::vector<MemberImageSpec>& specs);
void format_v5(const std::vector<std::u16string>& paths, uint64_t size);
void format_v5_specs(const std::vector<MemberImageSpec>& specs);
void format_v6(const std::vector<std::u16string>& paths, uint64_t size);
void format_v6_specs(const std::vector<MemberImageSpec>& specs);
void format_v6_encrypted(const std::vector<std::u16string>& paths, uint64_t size,
                         ByteSpan password);
void format_v6_specs_encrypted(const std::vector<MemberImageSpec>& specs, ByteSpan password);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_FORMAT_POOL_H_
