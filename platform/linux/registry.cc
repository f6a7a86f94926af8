#include "platform/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/utf.h"
#include "platform/host_root.h"
#include "platform/linux/host_file.h"
#include "platform/linux/swap_lists.h"
#include "platform/linux/system_roots.h"
#include "platform/linux/volume_table.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

using Strings = std::vector<std::u16string>;

// Host text as UTF-16, every byte of text that is not UTF-8 taken as one unit.
std::u16string widen(const std::string& text) {
  if (auto wide = try_utf8_to_utf16(text)) return *wide;
  std::u16string out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// The page-file string standing for one swap area (see registry.h).
std::u16string page_file_entry(const std::string& area, bool is_file, const VolumeTable* table,
                               const VolumeMounts* mounts) {
  if (is_file && table && mounts) {
    if (auto windows = to_windows_path(area)) {
      auto drive_host = to_host_path(windows->substr(0, 3));
      const Volume* holder = volume_holding(*table, *mounts, area);
      const Volume* drive = drive_host ? volume_holding(*table, *mounts, *drive_host) : nullptr;
      if (holder != nullptr && drive != nullptr && holder->device.name == drive->device.name) {
        return *windows;
      }
    }
  }
  // No drive stands for it. Its text must not read as one either (a host name may hold "Z:\"),
  // so every colon is written as the kernel escapes characters in its tables.
  std::string text;
  for (char c : area) {
    if (c == ':') {
      text += "\\072";
    } else {
      text.push_back(c);
    }
  }
  return widen(text);
}

// The bytes of a host file. Nullopt with `error` 0 when there is no such file; nullopt with
// its Windows error (never 0 or ERROR_FILE_NOT_FOUND) when it exists but cannot be read whole,
// so that a value nobody can read is never taken for an absent one.
std::optional<std::string> read_whole_file(const std::string& path, uint32_t& error) {
  std::optional<std::string> bytes = read_host_file(path, kSettingsLimit, error);
  if (error == kErrorFileNotFound || error == kErrorPathNotFound) error = kErrorSuccess;
  return bytes;
}

// The page-file strings of swap areas, each a host path or a device tag and whether it is a
// file.
Strings page_file_entries(const std::vector<std::pair<std::string, bool>>& areas) {
  std::shared_ptr<const VolumeTable> table = read_volume_table();
  std::shared_ptr<const VolumeMounts> mounts = table ? read_volume_mounts(*table) : nullptr;
  Strings entries;
  for (const auto& [area, is_file] : areas) {
    entries.push_back(page_file_entry(area, is_file, table.get(), mounts.get()));
  }
  return entries;
}

// The swap areas in use; nullopt when the kernel lists none (or there is no swaps file), and
// nullopt with `error` set when the list exists but cannot be read.
std::optional<Strings> swap_entries(uint32_t& error) {
  std::optional<std::string> text = read_whole_file(proc_root() + "/swaps", error);
  if (!text) return std::nullopt;
  std::vector<std::pair<std::string, bool>> areas = parse_swaps(*text);
  if (areas.empty()) return std::nullopt;
  return page_file_entries(areas);
}

// Whether a swap area fstab names by path is a file. A path into the device folder names a
// device whatever its node is (a test machine's nodes are regular files); any other path is a
// file when a regular file is there.
bool is_swap_file(const std::string& path) {
  if (path == "/dev" || path.starts_with("/dev/")) return false;
  struct stat st;
  return ::stat(system_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The swap areas configured for the next boot: the "swap" lines of <etc root>/fstab, named by
// path or by a tag (UUID=, PARTUUID=, LABEL=, ...), which always stands for a device. Nullopt
// when there are none (or no fstab); nullopt with `error` set when it exists but cannot be read.
std::optional<Strings> configured_swap_entries(uint32_t& error) {
  std::optional<std::string> text = read_whole_file(etc_root() + "/fstab", error);
  if (!text) return std::nullopt;
  std::vector<std::pair<std::string, bool>> areas;
  for (std::string& spec : parse_fstab_swaps(*text)) {
    if (!spec.starts_with('/')) {
      areas.emplace_back(std::move(spec), false);
    } else {
      const bool is_file = is_swap_file(spec);
      areas.emplace_back(is_file ? system_path(spec) : std::move(spec), is_file);
    }
  }
  if (areas.empty()) return std::nullopt;
  return page_file_entries(areas);
}

// The file of a stored value; nullopt for names no file under the registry folder can stand
// for (an empty, "." or ".." key part, a '/' anywhere), which name no stored value.
std::optional<std::string> value_file(std::u16string_view key, std::u16string_view value) {
  if (key.find(u'/') != std::u16string_view::npos) return std::nullopt;
  std::string key_path = utf16_to_utf8(key);
  const std::string name = utf16_to_utf8(value);
  if (!stays_inside(key_path, '\\') || name.find('/') != std::string::npos ||
      !stays_inside(name, '/')) {
    return std::nullopt;
  }
  std::replace(key_path.begin(), key_path.end(), '\\', '/');
  return etc_root() + "/korven/registry/HKEY_LOCAL_MACHINE/" + key_path + "/" + name;
}

}  // namespace

uint32_t reg_get_multi_sz(std::u16string_view key, std::u16string_view value, void* data,
                          uint32_t* size) {
  std::optional<Strings> strings;
  std::optional<std::string> file;
  try {
    file = value_file(key, value);
  } catch (const std::exception&) {
    return kErrorInvalidParameter;  // a key or value name that is not valid UTF-16
  }
  if (!file) return kErrorFileNotFound;
  uint32_t error = kErrorSuccess;
  if (const std::optional<std::string> stored = read_whole_file(*file, error)) {
    const std::string& bytes = *stored;
    strings.emplace();
    size_t begin = 0;
    while (begin < bytes.size()) {
      size_t end = bytes.find('\n', begin);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto wide = try_utf8_to_utf16(line);
      if (!wide) return kErrorGenFailure;
      strings->push_back(std::move(*wide));
      begin = end + 1;
    }
  } else if (error != kErrorSuccess) {
    return error;
  } else if (key == kMemoryManagementKey && value == u"ExistingPageFiles") {
    strings = swap_entries(error);
    if (error != kErrorSuccess) return error;
  } else if (key == kMemoryManagementKey && value == u"PagingFiles") {
    strings = configured_swap_entries(error);
    if (error != kErrorSuccess) return error;
  }
  if (!strings) return kErrorFileNotFound;
  // A NUL inside a string would end the list for whoever reads it, dropping every later page
  // file: such a value (a stored line or a swap area whose name holds one) is refused whole.
  for (const std::u16string& s : *strings) {
    if (s.find(u'\0') != std::u16string::npos) return kErrorInvalidData;
  }
  // An empty string ends the list the same way: one with a later string after it (an empty
  // line between two page files) is refused whole. Empty lines at the end hide nothing.
  const auto first_empty = std::find_if(strings->begin(), strings->end(),
                                        [](const std::u16string& s) { return s.empty(); });
  if (std::any_of(first_empty, strings->end(),
                  [](const std::u16string& s) { return !s.empty(); })) {
    return kErrorInvalidData;
  }

  std::u16string multi;
  for (const std::u16string& s : *strings) {
    multi += s;
    multi.push_back(u'\0');
  }
  multi.push_back(u'\0');
  const uint64_t bytes = multi.size() * 2;
  if (bytes > UINT32_MAX) return kErrorGenFailure;
  const uint32_t needed = static_cast<uint32_t>(bytes);
  if (data == nullptr) {
    *size = needed;
    return kErrorSuccess;
  }
  if (*size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  auto* out = static_cast<uint8_t*>(data);
  for (size_t i = 0; i < multi.size(); ++i) put_u16(out, 2 * i, multi[i]);
  *size = needed;
  return kErrorSuccess;
}

}  // namespace korven::platform
