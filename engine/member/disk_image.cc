#include "engine/member/disk_image.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "common/utf.h"
#include "engine/error.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::string narrow(const std::u16string& path) {
  return utf16_to_utf8_for_message(path);
}

[[noreturn]] void fail(const char* message) {
  throw Error(message, ErrorCode::io);
}

}  // namespace

DiskImage::DiskImage(std::u16string path, bool create_new, bool read_only)
    : path_(std::move(path)), read_only_(read_only) {
  if (create_new) {
    file_ = platform::File::create_new(path_);
    if (!file_.valid()) fail(("cannot create new member image: " + narrow(path_)).c_str());
  } else if (read_only) {
    file_ = platform::File::open_exclusive(path_, platform::File::Access::read);
    if (!file_.valid()) {
      fail(("cannot open member image exclusively for scrub: " + narrow(path_)).c_str());
    }
  } else {
    file_ = platform::File::open_exclusive(path_, platform::File::Access::read_write);
    if (!file_.valid()) fail(("cannot open member image: " + narrow(path_)).c_str());
  }
}

uint64_t DiskImage::size() {
  auto size = file_.size();
  if (!size) {
    throw std::filesystem::filesystem_error(
        "file_size", std::filesystem::path(narrow(path_)),
        std::error_code(static_cast<int>(platform::last_error()), platform::windows_category()));
  }
  return *size;
}

void DiskImage::read(uint64_t offset, void* buffer, uint64_t length) {
  // An offset the file position cannot take fails as a seek would, rather than wrapping.
  if (offset > kMaxOffset) fail("member image seek failed");
  if (length > std::numeric_limits<size_t>::max()) fail("member image read failed");
  // Nothing is read before the open file is known to hold what is asked: a kernel stream passes
  // for a file of size 0, and reading one may wait for ever or use up what it holds. A file that
  // held its first read is no such stream, so the later reads are not checked.
  if (!size_checked_ && length != 0) {
    const std::optional<uint64_t> size = file_.size();
    if (!size || length > *size || offset > *size - length) fail("member image read failed");
    size_checked_ = true;
  }
  if (!file_.read_at(offset, buffer, length)) fail("member image read failed");
}

void DiskImage::write(uint64_t offset, const void* data, uint64_t length) {
  if (read_only_) throw Error("member image is read-only", ErrorCode::read_only);
  if (offset > kMaxOffset) fail("member image seek failed");
  if (length > std::numeric_limits<size_t>::max() || !file_.write_at(offset, data, length)) {
    fail("member image write failed");
  }
}

void DiskImage::flush_durable() {
  if (read_only_) return;
  // Writes go straight to the file, so there is no user-space buffer to flush first.
  if (!file_.flush_durable()) fail("member image durable flush failed");
}

void DiskImage::set_size(uint64_t size) {
  if (read_only_) throw Error("member image is read-only", ErrorCode::read_only);
  if (!file_.set_size(size)) fail("cannot size member image");
}

void DiskImage::hint_sequential() {
  if (sequential_hinted_) return;
  sequential_hinted_ = true;
  file_.hint_sequential();
}

}  // namespace korven
