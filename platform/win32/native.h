#ifndef KORVEN_PLATFORM_WIN32_NATIVE_H_
#define KORVEN_PLATFORM_WIN32_NATIVE_H_

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/handle.h"

// Small helpers shared by the Win32 implementation of the platform. Used inside platform/ only.
namespace korven::platform::win32 {

// UTF-16 text as the system's wide strings (wchar_t is 16 bits on Windows), NUL-terminated by
// c_str(). Copies, so no pointer changes type under the compiler's aliasing rules.
inline std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

inline std::u16string from_wide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

// A file path as the file calls take it beyond MAX_PATH (260 units), whatever the system's
// long-path setting: an absolute drive path "C:\x" becomes "\\?\C:\x" and a UNC path
// "\\server\share\x" becomes "\\?\UNC\server\share\x", both made lexically normal first (behind
// the prefix the system normalises nothing). Other forms (relative, drive-relative) are passed on
// unchanged, and "\\?\" paths too, whose callers ask for names taken as written; "\\.\" and the
// other device forms are refused (valid_windows_path_names).
// Nullopt, with ERROR_INVALID_NAME, for a path of any form that valid_windows_path_names
// refuses (a name ending in a dot, a last name ending in a space or naming a DOS device such as
// "NUL.json"): behind the prefix it would name a file that no other program reaches under that
// name, and without it another file or a device. For paths of files and folders only; volume
// and drive-root queries take their paths as they are.
std::optional<std::wstring> long_path(std::u16string_view path);

// long_path for a folder about to be opened as one (to list it through "folder\*", to flush or
// resolve it): its own name is checked as a folder name, as Windows reads it in those calls, so
// a folder named "con" or "sp " is reached. A form passed on without the prefix gets a separator
// at its end, so the system, too, reads the name as a folder.
std::optional<std::wstring> long_folder_path(std::u16string_view path);

// True for a handle that can name an object; else sets ERROR_INVALID_HANDLE. INVALID_HANDLE_VALUE
// is also the pseudo handle of the calling process, so a call must never reach the system with it.
inline bool usable(Handle h) {
  if (handle_is_valid(h)) return true;
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

inline HANDLE native(Handle h) {
  return reinterpret_cast<HANDLE>(h);
}

inline Handle from_native(HANDLE h) {
  return reinterpret_cast<Handle>(h);
}

// A wide buffer of `units` units standing in for a caller's UTF-16 buffer: the system writes here,
// then copy_to hands every unit over unchanged.
class WideBuffer {
 public:
  explicit WideBuffer(size_t units) : units_(units, L'\0') {}
  wchar_t* data() { return units_.empty() ? nullptr : units_.data(); }
  DWORD size() const { return static_cast<DWORD>(units_.size()); }
  void copy_to(char16_t* out) const {
    if (out != nullptr) std::copy(units_.begin(), units_.end(), out);
  }

 private:
  std::wstring units_;
};

// The system timeout of a wait of `timeout_ms` on the platform's clock, which tests may speed up.
inline DWORD wait_timeout(uint32_t timeout_ms) {
  return timeout_ms == kInfinite ? INFINITE : timeout_ms / clock_speed();
}

// A wide string the system writes into a buffer it sizes by the answer of a first call: `call`
// takes (buffer, capacity in units) and returns the length written without the NUL, the units
// needed with the NUL when the buffer is too small, or 0 on failure (last error set by the
// system). Nullopt on failure.
template <typename Call>
std::optional<std::u16string> read_sized_string(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return from_wide(std::wstring_view(buffer.data(), n));
    buffer.assign(n, L'\0');
  }
}

}  // namespace korven::platform::win32

#endif  // KORVEN_PLATFORM_WIN32_NATIVE_H_
