#include "windows/image_scan.h"

#include <algorithm>
#include <memory>

#include "common/utf.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven {
namespace {

// Walks a folder in the manner of a (recursive) directory iterator that skips folders it may
// not read: pre-order, each entry's depth counted from 0 for the folder's own entries.
class FolderWalk {
 public:
  FolderWalk(std::u16string_view root, bool recursive, size_t max_depth)
      : recursive_(recursive), max_depth_(max_depth) {
    if (enter(root)) read_next();
  }

  bool failed() const { return error_ != 0; }
  uint32_t error() const { return error_; }
  bool has_entry() const { return has_entry_; }
  const platform::DirectoryEntry& entry() const { return entry_; }

  // Moves to the next entry, descending into the current one first when it is a folder
  // (not a link to one) above the depth limit.
  void advance() {
    if (recursive_ && entry_.kind == platform::DirectoryEntry::Kind::directory &&
        depth_ < max_depth_ && !enter(entry_.path)) {
      return;
    }
    read_next();
  }

 private:
  // Opens a folder for reading. One that may not be read is passed over, and so is one whose
  // name ends in a dot: Windows drops the dot, so no path reaches that folder under its name.
  bool enter(std::u16string_view folder) {
    platform::DirectoryReader reader = platform::DirectoryReader::open(folder);
    if (!reader.valid()) {
      const uint32_t error = platform::last_error();
      const bool passed_over =
          error == platform::kErrorAccessDenied || error == platform::kErrorInvalidName;
      if (!passed_over) fail(error);
      return passed_over;
    }
    stack_.push_back(std::move(reader));
    return true;
  }

  void read_next() {
    has_entry_ = false;
    while (!stack_.empty()) {
      if (stack_.back().next(entry_)) {
        depth_ = stack_.size() - 1;
        has_entry_ = true;
        return;
      }
      const uint32_t error = platform::last_error();
      if (error != platform::kErrorNoMoreFiles) {
        fail(error);
        return;
      }
      stack_.pop_back();
    }
  }

  void fail(uint32_t error) {
    error_ = error;
    has_entry_ = false;
  }

  bool recursive_;
  size_t max_depth_;
  std::vector<platform::DirectoryReader> stack_;
  platform::DirectoryEntry entry_;
  size_t depth_ = 0;
  bool has_entry_ = false;
  uint32_t error_ = 0;
};

std::u16string decimal(int64_t value) {
  return utf8_to_utf16(std::to_string(value));
}

// Path order: root name, then root directory, then the names one by one, each compared by its
// UTF-16 code units.
struct PathParts {
  std::u16string root;
  bool root_directory;
  std::vector<std::u16string_view> names;
};

PathParts parts_of(const std::u16string& path) {
  PathParts parts{platform::root_name(path), platform::has_root_directory(path), {}};
  std::u16string_view rest = std::u16string_view(path).substr(parts.root.size());
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of(u"\\/"), rest.size());
    if (end > 0) parts.names.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parts;
}

bool path_less(const std::u16string& a, const std::u16string& b) {
  const PathParts pa = parts_of(a);
  const PathParts pb = parts_of(b);
  if (pa.root != pb.root) return pa.root < pb.root;
  if (pa.root_directory != pb.root_directory) return !pa.root_directory;
  return std::lexicographical_compare(pa.names.begin(), pa.names.end(), pb.names.begin(),
                                      pb.names.end());
}

// Why a root could not be reached, when the platform knows more than the error number and says
// it in UTF-8.
std::u16string unavailable_reason() {
  const std::optional<std::u16string> detail = try_utf8_to_utf16(platform::last_error_detail());
  return detail && !detail->empty() ? u": " + *detail : std::u16string();
}

}  // namespace

std::vector<std::u16string> default_scan_roots(const std::vector<VolumeInfo>& volumes) {
  std::vector<std::u16string> roots;
  SeenPaths kept;
  for (const VolumeInfo& volume : volumes) {
    std::vector<std::u16string> places = volume.mount_paths;
    if (places.empty()) places.push_back(volume.guid_path);
    for (const std::u16string& place : places) {
      std::u16string folder = platform::join_path(place, u"Korven");
      const std::optional<platform::FileStatus> status = platform::file_status(folder);
      if (!status || !status->is_directory) continue;
      if (kept.first_sight(folder, status)) roots.push_back(std::move(folder));
    }
  }
  return roots;
}

ScanResult scan_member_images(const std::vector<std::u16string>& roots, bool recursive,
                              size_t max_entries, size_t max_depth) {
  ImageScanner scanner;
  ScanResult& result = scanner.result;
  size_t count = 0;
  const std::vector<std::u16string> chosen =
      roots.empty() ? default_scan_roots(list_volumes()) : roots;
  SeenPaths scanned_roots;
  for (const std::u16string& root : chosen) {
    if (result.truncated) break;
    const std::optional<platform::FileStatus> status = platform::file_status(root);
    if (!scanned_roots.first_sight(root, status)) continue;
    if (status && status->is_regular) {
      if (count < max_entries) {
        scanner.probe_file(root);
        ++count;
      } else {
        result.truncated = true;
      }
    } else if (status && status->is_directory) {
      FolderWalk walk(root, recursive, max_depth);
      while (walk.has_entry()) {
        if (count >= max_entries) {
          result.truncated = true;
          break;
        }
        if (walk.entry().regular_target) scanner.probe_file(walk.entry().path);
        walk.advance();
        ++count;
      }
      if (walk.failed()) {
        result.errors.push_back(root + u": scan error " +
                                decimal(static_cast<int32_t>(walk.error())));
      }
    } else {
      result.errors.push_back(root + u": folder is unavailable" +
                              (status ? std::u16string() : unavailable_reason()));
    }
  }
  std::sort(result.images.begin(), result.images.end(),
            [](const ImageInfo& a, const ImageInfo& b) { return path_less(a.path, b.path); });
  return std::move(result);
}

}  // namespace korven
