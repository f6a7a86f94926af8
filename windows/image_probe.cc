// Telling a v6 member image by its public header copies, without a password.

#include <algorithm>
#include <array>
#include <optional>

#include "common/le.h"
#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/member_header_format.h"
#include "engine/member/member_header.h"
#include "engine/member/member_header_page.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/host_root.h"
#include "platform/path_identity.h"
#include "platform/pipe_io.h"
#include "platform/shared_read_file.h"
#include "windows/image_scan.h"

namespace korven {
namespace {

namespace hf = member_header_format;

constexpr uint64_t kMinimumImageSize = minimum_member_size(6);

std::u16string lower_hex(const std::array<uint8_t, 16>& bytes) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Reads copy A and then copy B, the first 8192 bytes of the file; false when the file cannot
// be opened (held without sharing, for one), or the file opened is not of the size `size` taken
// before: the path may name another file by now, and a kernel stream passes for a file of size
// 0, so nothing is read before the open file is known to hold a member. Opened sharing read,
// write and delete, so an image that a mount program holds open for writing is still read.
bool read_copies(std::u16string_view path, uint64_t size, MemberHeaderPage& copy_a,
                 MemberHeaderPage& copy_b) {
  const platform::Handle file = platform::open_file_shared_all(path);
  if (!platform::handle_is_valid(file)) return false;
  uint64_t opened_size = 0;
  const bool read = platform::get_file_size(file, opened_size) && opened_size == size &&
                    platform::read_exact(file, copy_a.data(), copy_a.size()) &&
                    platform::read_exact(file, copy_b.data(), copy_b.size());
  platform::close_handle(file);
  return read;
}

}  // namespace

uint64_t load_u64_at(const uint8_t* copy, size_t offset) {
  return get_u64(copy, offset);
}

bool probe_v6_member_header(const uint8_t* copy, uint64_t file_size, ImageInfo& image) {
  MemberHeaderPage page;
  std::copy(copy, copy + page.size(), page.begin());
  // Magic, version, flags, encryption parameters, count and slot, whole-page checksum.
  if (!member_header_copy_valid(page, layout_v6)) return false;
  if (file_size % layout_v6.block_size != 0 ||
      file_size != load_u64_at(copy, hf::kMemberSizeOffset)) {
    return false;
  }
  // The manifest: every entry a whole number of blocks of at least 384 MiB, no identity twice,
  // and this slot's entry this member at this size.
  MemberHeader header;
  try {
    decode_member_header(page, layout_v6, header);
  } catch (const Error&) {
    return false;
  }
  image.pool_id = lower_hex(header.pool_id);
  image.member_index = header.member_index;
  image.member_count = header.member_count;
  image.encrypted = header.encrypted;
  return true;
}

std::u16string scan_path_key(std::u16string_view path) {
  std::u16string key = platform::require_absolute_normal(path);
  for (char16_t& c : key) {
    if (c == u'/') c = u'\\';
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  }
  return key;
}

bool SeenPaths::first_sight(std::u16string_view path,
                            const std::optional<platform::FileStatus>& status) {
  const auto [seen, first_of_key] = by_key_.try_emplace(scan_path_key(path));
  // A path that cannot be told apart from the earlier ones by its identity is one of them
  // unless something is there.
  if (!status || !status->exists) return first_of_key || platform::path_exists(path);
  return seen->second.insert({status->device, status->inode}).second;
}

void ImageScanner::probe_file(std::u16string_view path) {
  const std::optional<platform::FileStatus> status = platform::file_status(path);
  if (!visited.first_sight(path, status)) return;
  if (!status || !status->exists || status->size < kMinimumImageSize) return;
  const uint64_t size = status->size;
  MemberHeaderPage copy_a{};
  MemberHeaderPage copy_b{};
  if (!read_copies(path, size, copy_a, copy_b)) return;
  ImageInfo from_a, from_b;
  const bool a_ok = probe_v6_member_header(copy_a.data(), size, from_a);
  const bool b_ok = probe_v6_member_header(copy_b.data(), size, from_b);
  if (!a_ok && !b_ok) return;
  if (a_ok && b_ok && copy_a != copy_b) return;
  ImageInfo image = a_ok ? from_a : from_b;
  image.path = platform::absolute_normal(path);
  image.bytes = size;
  result.images.push_back(std::move(image));
}

}  // namespace korven
