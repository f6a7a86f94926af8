#include "platform/directory.h"

#include <windows.h>

#include "platform/file.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {

struct DirectoryReader::State {
  HANDLE find = INVALID_HANDLE_VALUE;  // INVALID_HANDLE_VALUE once a folder has no entry at all
  WIN32_FIND_DATAW pending{};          // the entry the search found last, not yet handed out
  bool has_pending = false;
  std::u16string path;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
};

DirectoryReader::DirectoryReader() = default;
DirectoryReader::~DirectoryReader() = default;
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;

DirectoryReader DirectoryReader::open(std::u16string_view windows_path) {
  DirectoryReader reader;
  const std::optional<std::wstring> folder = win32::long_folder_path(windows_path);
  if (!folder) return reader;
  const DWORD attributes = GetFileAttributesW(folder->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return reader;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    set_last_error(kErrorDirectory);
    return reader;
  }
  auto state = std::make_unique<State>();
  state->path = std::u16string(windows_path);
  // The pattern's "*" is no name of its own: it is added to the folder's checked long form.
  const std::wstring pattern = *folder + (folder->ends_with(L'\\') ? L"*" : L"\\*");
  state->find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &state->pending,
                                 FindExSearchNameMatch, nullptr, 0);
  if (state->find == INVALID_HANDLE_VALUE) {
    // A drive root has no "." entry, so an empty one answers "not found" to the search.
    if (GetLastError() != kErrorFileNotFound) return reader;
  } else {
    state->has_pending = true;
  }
  reader.state_ = std::move(state);
  return reader;
}

bool DirectoryReader::next(DirectoryEntry& entry) {
  if (!valid()) {
    set_last_error(kErrorInvalidHandle);
    return false;
  }
  State& s = *state_;
  for (;;) {
    if (!s.has_pending) {
      if (s.find == INVALID_HANDLE_VALUE) {
        set_last_error(kErrorNoMoreFiles);
        return false;
      }
      if (!FindNextFileW(s.find, &s.pending)) return false;
    }
    s.has_pending = false;
    const std::u16string name = win32::from_wide(s.pending.cFileName);
    if (name == u"." || name == u"..") continue;
    entry.path = join_path(s.path, name);
    const DWORD attributes = s.pending.dwFileAttributes;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      (s.pending.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                       s.pending.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
    if (link) {
      entry.kind = DirectoryEntry::Kind::symlink;
      const std::optional<FileStatus> target = file_status(entry.path);
      entry.regular_target = target && target->is_regular;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = DirectoryEntry::Kind::directory;
      entry.regular_target = false;
    } else {
      entry.kind = DirectoryEntry::Kind::regular;
      entry.regular_target = true;
    }
    return true;
  }
}

}  // namespace korven::platform
