#include "platform/registry.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/utf.h"
#include "platform/host_root.h"
#include "platform/mount_table.h"
#include "platform/system_roots.h"
#include "platform/volume_table.h"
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
std::u16string page_file_entry(const std::string& area, bool is_file,
                               const std::optional<VolumeTable>& table,
                               const std::optional<std::vector<MountEntry>>& mounts) {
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
  return widen(area);
}

// The swap areas in use; nullopt when the kernel lists none (or there is no swaps file).
std::optional<Strings> swap_entries() {
  std::ifstream in(proc_root() + "/swaps");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // the column titles
  std::vector<std::pair<std::string, bool>> areas;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type)) continue;
    areas.emplace_back(unescape_octal(name), type == "file");
  }
  if (areas.empty()) return std::nullopt;
  std::optional<VolumeTable> table = read_volume_table();
  std::optional<std::vector<MountEntry>> mounts = read_mount_table();
  Strings entries;
  for (const auto& [area, is_file] : areas) {
    entries.push_back(page_file_entry(area, is_file, table, mounts));
  }
  return entries;
}

std::string value_file(std::u16string_view key, std::u16string_view value) {
  std::string key_path = utf16_to_utf8(key);
  std::replace(key_path.begin(), key_path.end(), '\\', '/');
  return etc_root() + "/korven/registry/HKEY_LOCAL_MACHINE/" + key_path + "/" +
         utf16_to_utf8(value);
}

}  // namespace

uint32_t reg_get_multi_sz(std::u16string_view key, std::u16string_view value, void* data,
                          uint32_t* size) {
  std::optional<Strings> strings;
  std::string file;
  try {
    file = value_file(key, value);
  } catch (const std::exception&) {
    return kErrorInvalidParameter;  // a key or value name that is not valid UTF-16
  }
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return kErrorReadFault;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return kErrorReadFault;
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
  } else if (const int err = errno; err != ENOENT && err != ENOTDIR) {
    return win_error_from_errno(err);
  } else if (key == kMemoryManagementKey && value == u"ExistingPageFiles") {
    strings = swap_entries();
  }
  if (!strings) return kErrorFileNotFound;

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
