#ifndef KORVEN_ENGINE_POOL_FORMAT_SUPPORT_H_
#define KORVEN_ENGINE_POOL_FORMAT_SUPPORT_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/member/disk_image.h"
#include "engine/member/member_header.h"
#include "engine/pool/format_pool.h"

namespace korven {

// Helpers shared by the format cores (format_pool.h).

using PoolId = std::array<uint8_t, 16>;

// Returns 16 bytes of identity from the standard library's random device, the low byte of one
// draw each. Plain pools use it; encrypted pools draw from the system's secure generator.
std::array<uint8_t, 16> random_identity();

// Returns `count` member ids in slot order, each drawn by `draw` again until it differs from
// every id drawn before it.
std::vector<MemberId> draw_member_ids(size_t count,
                                      const std::function<std::array<uint8_t, 16>()>& draw);

// Returns whether nothing exists at `path`, so a new image may be created there.
// Throws std::system_error when the path cannot be examined for another reason than a missing
// file or folder.
bool image_path_is_free(const std::u16string& path);

// Returns the key under which two member paths count as one: the absolute, lexically normal
// path with every UTF-16 unit folded to one case.
// Throws std::system_error when a relative path cannot be made absolute.
std::u16string image_path_key(const std::u16string& path);

// Creates a new image at `path`. Throws Error io "cannot create new member image: " + path.
std::unique_ptr<DiskImage> create_member_image(const std::u16string& path);

// Makes the names of new, fully written images durable: flushes each folder that holds one of
// `paths` once. Until then a power loss can take an image's directory entry with it.
// Throws std::system_error with the platform's error, "cannot flush member image folder", and
// as image_path_key.
void flush_member_image_folders(const std::vector<std::u16string>& paths);
void flush_member_image_folders(const std::vector<MemberImageSpec>& specs);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_FORMAT_SUPPORT_H_
