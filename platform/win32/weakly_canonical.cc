#include <windows.h>

#include "platform/host_root.h"
#include "platform/path_identity.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

// The final path of an existing file or folder, links followed and names spelt as stored, in
// its drive-letter or UNC form. `folder`: the path is known to name a folder, so its own name is
// read as a folder's. `asked_as_folder`: the caller's path ended in a separator, which Windows
// refuses for a file (ERROR_INVALID_NAME) where the prefixed form would open it.
std::optional<std::u16string> final_path(const std::u16string& path, bool folder,
                                         bool asked_as_folder) {
  const std::optional<std::wstring> name =
      folder ? win32::long_folder_path(path) : win32::long_path(path);
  if (!name) return std::nullopt;
  HANDLE h = CreateFileW(name->c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  // Closed on every path, also when the answer's buffer cannot be allocated, keeping the error
  // of the call that failed.
  struct CloseOnExit {
    HANDLE handle;
    ~CloseOnExit() {
      const DWORD error = GetLastError();
      CloseHandle(handle);
      SetLastError(error);
    }
  } close_on_exit{h};
  if (asked_as_folder) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
  }
  std::optional<std::u16string> out = win32::read_sized_string([h](wchar_t* buffer, DWORD units) {
    return GetFinalPathNameByHandleW(h, buffer, units, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!out) return std::nullopt;
  if (out->starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + out->substr(8);
  if (out->starts_with(u"\\\\?\\")) return out->substr(4);
  return out;
}

}  // namespace

std::optional<std::u16string> weakly_canonical(std::u16string_view windows_path) {
  // The names are judged as given: made normal, "x\sp \." would lose what Windows trims.
  if (!valid_windows_path_names(windows_path)) {
    set_last_error(kErrorInvalidName);
    return std::nullopt;
  }
  std::u16string path = absolute_normal(windows_path);
  if (path.empty() || !is_absolute(path)) {
    set_last_error(kErrorPathNotFound);
    return std::nullopt;
  }
  // A trailing separator names a folder; it is kept, the resolving works on the names.
  const bool folder = filename(path).empty() && parent_path(path) != path;
  if (folder) path.pop_back();
  std::u16string rest;
  for (;;) {
    // Every part above the last name is a folder.
    if (std::optional<std::u16string> resolved =
            final_path(path, folder || !rest.empty(), folder && rest.empty())) {
      std::u16string out = rest.empty() ? *resolved : join_path(*resolved, rest);
      if (folder) out.push_back(u'\\');
      return out;
    }
    const DWORD error = GetLastError();
    const std::u16string parent = parent_path(path);
    if ((error != kErrorFileNotFound && error != kErrorPathNotFound) || parent == path) {
      SetLastError(error);
      return std::nullopt;
    }
    rest = rest.empty() ? filename(path) : join_path(filename(path), rest);
    path = parent;
  }
}

}  // namespace korven::platform
