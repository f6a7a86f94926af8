/*
 * Reads /proc/self/mountinfo into MountEntry records and answers which mount holds a host path.
 * Each line is split on whitespace, and its fields are found by position and around the "-"
 * separator. Escaped names are decoded only after splitting, so a space written as "\040" never
 * splits a field. Path tests compare the name lists of names_of, so repeated slashes and "." never
 * change a match.
 */
#include "platform/linux/mount_table.h"

#include <charconv>
#include <sstream>

#include "platform/linux/host_file.h"
#include "platform/linux/system_roots.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

std::vector<std::string> split_spaces(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (in >> field) fields.push_back(field);
  return fields;
}

// Each number must fill its side of the colon exactly: "8:1" gives 8 and 1, while "8:", ":1" or
// "8:1x" fail and the line is skipped.
bool parse_device(const std::string& text, uint32_t& major, uint32_t& minor) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto ma = std::from_chars(text.data(), text.data() + colon, major);
  auto mi = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
  return ma.ec == std::errc() && ma.ptr == text.data() + colon && mi.ec == std::errc() &&
         mi.ptr == text.data() + text.size();
}

// The names of an absolute host path, "." and empty names dropped.
std::vector<std::string_view> names_of(std::string_view path) {
  std::vector<std::string_view> names;
  size_t i = 0;
  // The `<=` lets the name after the last slash be taken; "/a//b/" yields "a" and "b", and "/"
  // yields none.
  while (i <= path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(i, end - i);
    if (!name.empty() && name != ".") names.push_back(name);
    i = end + 1;
  }
  return names;
}

}  // namespace

std::string unescape_octal(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs three characters after the backslash. "\040" gives 32, a space, while a value above
    // 255, such as "\777" (511), is copied as written.
    if (text[i] == '\\' && i + 3 < text.size()) {
      bool octal = true;
      int value = 0;
      for (size_t k = 1; k <= 3; ++k) {
        char c = text[i + k];
        octal &= c >= '0' && c <= '7';
        value = value * 8 + (c - '0');
      }
      if (octal && value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = split_spaces(line);
    // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source
    if (fields.size() < 7) continue;
    // Index 6 is the first field after the options, so any optional fields are skipped here. A
    // line with no "-", or with no type after it, is dropped.
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) continue;
    MountEntry entry;
    if (!parse_device(fields[2], entry.major, entry.minor)) continue;
    entry.root = unescape_octal(fields[3]);
    entry.mount_point = unescape_octal(fields[4]);
    entry.fs_type = fields[dash + 1];
    // The source may be missing; it then stays empty.
    entry.source = dash + 2 < fields.size() ? unescape_octal(fields[dash + 2]) : std::string();
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::optional<std::vector<MountEntry>> read_mount_table() {
  uint32_t error = kErrorSuccess;
  std::optional<std::string> text =
      read_host_file(proc_root() + "/self/mountinfo", kMountTableLimit, error);
  // The read error from read_host_file becomes the last error.
  if (!text) {
    set_last_error(error);
    return std::nullopt;
  }
  return parse_mount_table(*text);
}

bool host_path_within(const std::string& path, const std::string& prefix) {
  std::vector<std::string_view> p = names_of(path);
  std::vector<std::string_view> q = names_of(prefix);
  // A prefix with more names cannot contain the path; "/" has no names, so it contains every path.
  if (q.size() > p.size()) return false;
  for (size_t i = 0; i < q.size(); ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

const MountEntry* mount_holding(const std::vector<MountEntry>& mounts, const std::string& path) {
  const MountEntry* best = nullptr;
  size_t best_depth = 0;
  for (const MountEntry& mount : mounts) {
    if (!host_path_within(path, mount.mount_point)) continue;
    size_t depth = names_of(mount.mount_point).size();
    // With `>=`, a later mount of equal depth wins, as the kernel's order hides the earlier one.
    // Example: mounts "/" and "/home" for "/home/x" give depths 0 and 1, so "/home" is chosen.
    if (best == nullptr || depth >= best_depth) {
      best = &mount;
      best_depth = depth;
    }
  }
  return best;
}

}  // namespace korven::platform
