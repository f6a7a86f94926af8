#include "platform/win_path.h"

#include <algorithm>
#include <vector>

namespace korven::platform {
namespace {

bool is_ascii_letter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool has_drive_prefix(std::u16string_view text) {
  return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == u':';
}

// The index of the first separator at or after `i`, or the size.
size_t component_end(std::u16string_view path, size_t i) {
  while (i < path.size() && !is_separator(path[i])) ++i;
  return i;
}

// From the first unit of a server name: the end of "server" or of "server\share" when a
// non-empty share follows.
size_t server_share_end(std::u16string_view path, size_t start) {
  size_t server_end = component_end(path, start);
  if (server_end == start || server_end == path.size()) return server_end;
  size_t share_end = component_end(path, server_end + 1);
  return share_end > server_end + 1 ? share_end : server_end;
}

// How a path splits into root name, root directory and relative part.
struct Split {
  size_t root_end = 0;    // just past the root name
  bool root_dir = false;  // a separator follows the root name
  size_t rel_begin = 0;   // first unit of the relative part
  bool two_seps = false;  // the root name is a UNC or a "\\?\" / "\\.\" form
};

Split split(std::u16string_view path) {
  Split s;
  if (has_drive_prefix(path)) {
    s.root_end = 2;
  } else if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
             (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) {
    // "\\?\" or "\\.\" and the device after it; "UNC" goes on with a server and a share.
    size_t device_end = component_end(path, 4);
    s.root_end = device_end;
    if (device_end - 4 == 3 && equal_ignore_case(path.substr(4, 3), u"UNC") &&
        device_end < path.size()) {
      size_t end = server_share_end(path, device_end + 1);
      if (end > device_end + 1) s.root_end = end;
    }
    s.two_seps = true;
  } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
             !is_separator(path[2])) {
    s.root_end = server_share_end(path, 2);
    s.two_seps = true;
  }
  s.root_dir = s.root_end < path.size() && is_separator(path[s.root_end]);
  s.rel_begin = s.root_end;
  while (s.rel_begin < path.size() && is_separator(path[s.rel_begin])) ++s.rel_begin;
  return s;
}

std::u16string with_backslashes(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

// The filenames of the relative part (empty ones from repeated separators dropped), and whether
// a separator ends it.
struct Components {
  std::vector<std::u16string_view> names;
  bool trailing_sep = false;
};

Components components(std::u16string_view path, size_t rel_begin) {
  Components c;
  size_t i = rel_begin;
  while (i < path.size()) {
    size_t end = component_end(path, i);
    if (end > i) c.names.push_back(path.substr(i, end - i));
    i = end + 1;
  }
  c.trailing_sep = !c.names.empty() && is_separator(path.back());
  return c;
}

std::u16string root_of(std::u16string_view path, const Split& s) {
  std::u16string out = with_backslashes(path.substr(0, s.root_end));
  if (s.root_dir) out.push_back(u'\\');
  return out;
}

}  // namespace

std::u16string root_name(std::u16string_view path) {
  return with_backslashes(path.substr(0, split(path).root_end));
}

bool has_root_directory(std::u16string_view path) {
  return split(path).root_dir;
}

bool is_absolute(std::u16string_view path) {
  Split s = split(path);
  return s.two_seps || (s.root_end > 0 && s.root_dir);
}

std::u16string make_absolute(std::u16string_view path, std::u16string_view current_directory) {
  if (path.empty() || is_absolute(path)) return std::u16string(path);
  Split s = split(path);
  if (s.root_end == 0 && !s.root_dir) {
    return current_directory.empty() ? std::u16string(path) : join_path(current_directory, path);
  }
  if (s.root_end == 0) {
    // "\x": the root directory of the current directory's drive or share.
    return root_name(current_directory) + std::u16string(path);
  }
  // "C:x": relative to the current directory when it is on that drive, else to the drive's root
  // (there is no per-drive current directory here).
  std::u16string_view drive = path.substr(0, 2);
  std::u16string_view rest = path.substr(2);
  if (equal_ignore_case(root_name(current_directory), drive)) {
    return rest.empty() ? std::u16string(current_directory) : join_path(current_directory, rest);
  }
  return join_path(std::u16string(drive) + u"\\", rest);
}

std::u16string as_full_path(std::u16string_view given, std::u16string normal) {
  if (!given.empty() && !is_separator(given.back()) && !normal.empty() &&
      is_separator(normal.back()) && normal.size() > root_name(normal).size() + 1) {
    normal.pop_back();
  }
  return normal;
}

std::u16string lexically_normal(std::u16string_view path) {
  if (path.empty()) return {};
  Split s = split(path);
  Components c = components(path, s.rel_begin);
  std::vector<std::u16string_view> out;
  bool trailing_sep = false;  // the normal form ends with a separator after its last filename
  for (size_t i = 0; i < c.names.size(); ++i) {
    std::u16string_view name = c.names[i];
    bool followed = i + 1 < c.names.size() || c.trailing_sep;
    if (name == u".") {
      // "a\." is "a\": the separator before the dot stays.
      trailing_sep = true;
    } else if (name == u"..") {
      if (!out.empty() && out.back() != u"..") {
        out.pop_back();
        trailing_sep = true;
      } else if (out.empty() && s.root_dir) {
        trailing_sep = true;  // nothing lies above a root directory
      } else {
        out.push_back(name);
        trailing_sep = followed;
      }
    } else {
      out.push_back(name);
      trailing_sep = followed;
    }
  }
  if (!out.empty() && out.back() == u"..") trailing_sep = false;

  std::u16string result = root_of(path, s);
  // A relative path led by a name such as "C:x" would name drive C: once written; the "." in
  // front keeps it a name (and keeps the normal form normal).
  if (result.empty() && !out.empty() && has_drive_prefix(out.front())) result = u".\\";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back(u'\\');
    result.append(out[i]);
  }
  if (trailing_sep && !out.empty()) result.push_back(u'\\');
  if (result.empty()) result = u".";
  return result;
}

std::u16string lexically_relative(std::u16string_view path, std::u16string_view base) {
  Split sp = split(path);
  Split sb = split(base);
  if (!equal_ignore_case(root_name(path), root_name(base)) || sp.root_dir != sb.root_dir) {
    return {};
  }
  // The filename elements as the standard iteration yields them: a trailing separator is an
  // empty last element.
  auto elements = [](std::u16string_view p, const Split& s) {
    Components c = components(p, s.rel_begin);
    std::vector<std::u16string_view> e = c.names;
    if (c.trailing_sep) e.push_back(std::u16string_view());
    return e;
  };
  std::vector<std::u16string_view> a = elements(path, sp);
  std::vector<std::u16string_view> b = elements(base, sb);
  // A filename that could be read as a drive would change meaning once it led the result.
  for (const auto* list : {&a, &b}) {
    for (std::u16string_view name : *list) {
      if (has_drive_prefix(name)) return {};
    }
  }
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  if (k == a.size() && k == b.size()) return u".";
  long ups = 0;
  for (size_t i = k; i < b.size(); ++i) {
    if (b[i] == u"..") {
      --ups;
    } else if (!b[i].empty() && b[i] != u".") {
      ++ups;
    }
  }
  if (ups < 0) return {};
  if (ups == 0 && (k == a.size() || a[k].empty())) return u".";
  std::u16string result;
  for (long i = 0; i < ups; ++i) {
    if (!result.empty()) result.push_back(u'\\');
    result.append(u"..");
  }
  for (size_t i = k; i < a.size(); ++i) {
    if (!result.empty()) result.push_back(u'\\');
    result.append(a[i]);
  }
  return result;
}

std::u16string parent_path(std::u16string_view path) {
  Split s = split(path);
  if (s.rel_begin == path.size()) return root_of(path, s);
  size_t end = path.size();
  if (!is_separator(path.back())) {
    // Drop the last filename.
    while (end > s.rel_begin && !is_separator(path[end - 1])) --end;
    if (end <= s.rel_begin) return root_of(path, s);
  }
  // Drop the separators before it (or the trailing ones, whose element is the empty last one).
  while (end > s.rel_begin && is_separator(path[end - 1])) --end;
  return with_backslashes(path.substr(0, end));
}

std::u16string filename(std::u16string_view path) {
  Split s = split(path);
  if (s.rel_begin == path.size() || is_separator(path.back())) return {};
  size_t begin = path.size();
  while (begin > s.rel_begin && !is_separator(path[begin - 1])) --begin;
  return std::u16string(path.substr(begin));
}

std::u16string join_path(std::u16string_view directory, std::u16string_view name) {
  if (directory.empty()) return std::u16string(name);
  size_t skip = 0;
  while (skip < name.size() && is_separator(name[skip])) ++skip;
  name.remove_prefix(skip);
  std::u16string out(directory);
  // A separator after a bare drive would name the drive's root, not its current folder.
  const bool bare_drive = out.size() == 2 && has_drive_prefix(out);
  if (!bare_drive && !is_separator(out.back())) out.push_back(u'\\');
  out.append(name);
  return out;
}

bool is_verbatim_drive(std::u16string_view path) {
  return path.size() == 6 && path.starts_with(u"\\\\?\\") && has_drive_prefix(path.substr(4));
}

std::u16string without_verbatim_prefix(std::u16string_view path) {
  if (!path.starts_with(u"\\\\?\\")) return std::u16string(path);
  const std::u16string_view rest = path.substr(4);
  if (has_drive_prefix(rest) && rest.size() > 2 && rest[2] == u'\\') return std::u16string(rest);
  // "\\?\UNC\server..." with a server: the root name runs past "UNC\".
  if (equal_ignore_case(rest.substr(0, 4), u"UNC\\") && split(path).root_end > 8) {
    return u"\\\\" + std::u16string(path.substr(8));
  }
  return std::u16string(path);
}

std::u16string as_folder_path(std::u16string_view path) {
  std::u16string out(path);
  if (out.size() == 2 && has_drive_prefix(out)) return out + u".\\";
  if (is_verbatim_drive(out)) return out;
  if (!out.empty() && !is_separator(out.back())) out.push_back(u'\\');
  return out;
}

bool valid_ntfs_name(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u'<' || c == u'>' || c == u':' || c == u'"' ||
        c == u'|' || c == u'?' || c == u'*') {
      return false;
    }
  }
  return true;
}

namespace {

bool is_dos_device_name(std::u16string_view name) {
  // The device wins whatever extension follows and whatever spaces stand before it.
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (equal_ignore_case(base, device)) return true;
  }
  if (base.size() != 4) return false;
  const char16_t digit = base[3];
  const bool numbered = (digit >= u'1' && digit <= u'9') || digit == u'\u00B9' ||
                        digit == u'\u00B2' || digit == u'\u00B3';
  const std::u16string_view stem = base.substr(0, 3);
  return numbered && (equal_ignore_case(stem, u"COM") || equal_ignore_case(stem, u"LPT"));
}

bool valid_windows_name(std::u16string_view name, bool last) {
  if (!valid_ntfs_name(name)) return false;
  if (name == u"." || name == u"..") return true;
  // Windows drops a trailing dot from every name, and trailing spaces from the last one.
  if (name.back() == u'.') return false;
  return !last || (name.back() != u' ' && !is_dos_device_name(name));
}

// Behind "\\?\" the system hands the text to the file system as it is: only '\' separates,
// and every name between two of them must be one NTFS holds, so an empty name (a doubled
// separator), "." and ".." are refused rather than resolved. One separator may end the path.
bool valid_verbatim_names(std::u16string_view path) {
  const Split s = split(path);
  if (!s.root_dir) return true;
  if (path[s.root_end] != u'\\') return false;
  size_t i = s.root_end + 1;
  while (i < path.size()) {
    size_t end = path.find(u'\\', i);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(i, end - i);
    if (!valid_ntfs_name(name) || name == u"." || name == u"..") return false;
    i = end + 1;
  }
  return true;
}

}  // namespace

bool valid_windows_path_names(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\")) return valid_verbatim_names(path);
  // Every other device form ("\\.\", or "\\?\" written with a '/') the system normalises as
  // an ordinary path, dropping a trailing dot or space, yet reads no device name in it; and it
  // may name a disk, a volume or a pipe. No name so written is a file every program reaches.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
      (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) {
    return false;
  }
  const Components c = components(path, split(path).rel_begin);
  for (size_t i = 0; i < c.names.size(); ++i) {
    const bool last = i + 1 == c.names.size() && !c.trailing_sep;
    if (!valid_windows_name(c.names[i], last)) return false;
  }
  if (c.names.empty() || c.trailing_sep || (c.names.back() != u"." && c.names.back() != u"..")) {
    return true;
  }
  // "C:\x\sp \." is "C:\x\sp " once the dot is resolved, and Windows then trims that name. A
  // device is looked for in the last name as given, so "C:\x\con\." is the folder "con".
  const std::u16string normal = lexically_normal(path);
  const Components left = components(normal, split(normal).rel_begin);
  return left.names.empty() || left.names.back().back() != u' ';
}

}  // namespace korven::platform
