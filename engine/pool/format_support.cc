/*
 * Helpers the format cores share: drawing identities, checking image paths, creating images and
 * the folder flush that ends every format. random_identity, or a caller's own generator passed to
 * draw_member_ids, yields the pool id and distinct member ids. image_path_is_free and
 * image_path_key run in the per-path checks before any image exists. create_member_image makes
 * each image after those checks, and flush_member_image_folders runs last, after the headers. It
 * skips repeated folders by the same case-folded key that the distinctness checks use.
 */
#include "engine/pool/format_support.h"

#include <algorithm>
#include <random>

#include "platform/file.h"
#include "platform/path_identity.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {

std::array<uint8_t, 16> random_identity() {
  std::random_device device;
  std::array<uint8_t, 16> id{};
  // Each call to random_device returns an unsigned int; only its low 8 bits are kept, so filling
  // 16 bytes takes 16 draws.
  for (uint8_t& byte : id) byte = static_cast<uint8_t>(device() & 0xFF);
  return id;
}

std::vector<MemberId> draw_member_ids(size_t count,
                                      const std::function<std::array<uint8_t, 16>()>& draw) {
  std::vector<MemberId> ids;
  // A duplicate is discarded and drawn again, so this can take more than `count` draws. A count of
  // 0 returns an empty list.
  while (ids.size() < count) {
    MemberId id = draw();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

bool image_path_is_free(const std::u16string& path) {
  const std::optional<platform::FileStatus> status = platform::file_status(path);
  if (status) return !status->exists;
  // The error code is read right after file_status reports failure, before any other platform call
  // can replace it.
  const uint32_t error = platform::last_error();
  // A path whose folder or drive is missing names nothing; creating the image then fails.
  if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) return true;
  platform::throw_last_error("cannot examine member image path");
}

std::u16string image_path_key(const std::u16string& path) {
  std::u16string key = platform::require_absolute_normal(path);
  // Folding each unit makes "C:\Pool\A.img" and "c:\pool\a.img" produce one key.
  for (char16_t& unit : key) unit = platform::fold_case(unit);
  return key;
}

std::unique_ptr<DiskImage> create_member_image(const std::u16string& path) {
  // `create_new` asks for a file that must not exist yet, matching the earlier image_path_is_free
  // check.
  return std::make_unique<DiskImage>(path, /*create_new=*/true, /*read_only=*/false);
}

void flush_member_image_folders(const std::vector<std::u16string>& paths) {
  std::vector<std::u16string> flushed;  // keys of the folders done
  for (const std::u16string& path : paths) {
    // The folder is taken from the absolute normal path, so a relative image path still yields a
    // named folder to flush. For example, D:\p\a.img and d:\P\b.img share one flush.
    const std::u16string folder = platform::parent_path(platform::require_absolute_normal(path));
    std::u16string key = image_path_key(folder);
    if (std::find(flushed.begin(), flushed.end(), key) != flushed.end()) continue;
    // When a flush fails, the folders already flushed stay flushed, and the folders after it are
    // not reached.
    if (!platform::flush_folder_durable(folder)) {
      platform::throw_last_error("cannot flush member image folder");
    }
    flushed.push_back(std::move(key));
  }
}

void flush_member_image_folders(const std::vector<MemberImageSpec>& specs) {
  std::vector<std::u16string> paths;
  // The paths are copied in slot order.
  for (const MemberImageSpec& spec : specs) paths.push_back(spec.path);
  flush_member_image_folders(paths);
}

}  // namespace korven
