#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/utf.h"
#include "platform/host_root.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {

struct DirectoryReader::State {
  DIR* dir = nullptr;
  std::u16string path;
  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

DirectoryReader::DirectoryReader() = default;
DirectoryReader::~DirectoryReader() = default;
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;

DirectoryReader DirectoryReader::open(std::u16string_view windows_path) {
  DirectoryReader reader;
  // Listed through "folder\*": its own name is read as a folder's.
  const std::u16string folder = as_folder_path(windows_path);
  auto host = to_host_path(folder);
  if (!host) {
    // Names that pass, refused all the same: the path names a file, which is no folder to list.
    if (last_error() == kErrorInvalidName && valid_windows_path_names(folder) &&
        !is_verbatim_drive(folder)) {
      set_last_error(kErrorDirectory);
    }
    return reader;
  }
  DIR* dir = ::opendir(host->c_str());
  if (dir == nullptr) {
    set_last_error(errno == ENOTDIR ? kErrorDirectory : win_error_from_errno(errno));
    return reader;
  }
  reader.state_ = std::make_unique<State>();
  reader.state_->dir = dir;
  reader.state_->path = std::u16string(windows_path);
  return reader;
}

bool DirectoryReader::next(DirectoryEntry& entry) {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  for (;;) {
    errno = 0;
    struct dirent* found = ::readdir(state_->dir);
    if (found == nullptr) {
      set_last_error(errno == 0 ? kErrorNoMoreFiles : win_error_from_errno(errno));
      return false;
    }
    std::string_view name(found->d_name);
    if (name == "." || name == "..") continue;
    // A name no Windows path can spell could not be reached again through its path. Names that
    // Windows' path rules read otherwise ("con", "x.img ") are listed as the system lists them.
    auto wide = try_utf8_to_utf16(name);
    if (!wide || !valid_ntfs_name(*wide)) continue;
    entry.path = join_path(state_->path, *wide);
    const int fd = ::dirfd(state_->dir);
    struct stat st;
    if (::fstatat(fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.kind = DirectoryEntry::Kind::unknown;
      entry.regular_target = false;
      return true;
    }
    entry.kind = S_ISREG(st.st_mode)   ? DirectoryEntry::Kind::regular
                 : S_ISDIR(st.st_mode) ? DirectoryEntry::Kind::directory
                 : S_ISLNK(st.st_mode) ? DirectoryEntry::Kind::symlink
                                       : DirectoryEntry::Kind::other;
    entry.regular_target = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      entry.regular_target = ::fstatat(fd, found->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
    }
    return true;
  }
}

}  // namespace korven::platform
