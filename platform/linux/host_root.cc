#include "platform/host_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include "common/utf.h"
#include "platform/linux/host_view_state.h"
#include "platform/linux/trusted_path.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven::platform {
namespace {

// One drive of the table: its letter (upper case) and the resolved host folder behind it.
struct Drive {
  char16_t letter;
  std::string target;
};

char16_t upper_ascii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

bool is_drive_letter(char16_t c) {
  c = upper_ascii(c);
  return c >= u'A' && c <= u'Z';
}

// `path` with "." and repeated separators removed and ".." applied lexically.
std::vector<std::string_view> host_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  return parts;
}

// The drive table folder of `root`, checked as the host root is: whoever could add or replace
// its entries would choose the drives.
HostRootFolder table_folder(const HostRootFolder& root) {
  return checked_folder_in(root, "dosdevices", "drive table");
}

// The host folder of one drive letter (upper case) in the table folder `table`: the entry "c:"
// (or "C:") resolved, or "/" for Z: when there is no table. An entry that leads through anything
// another user could change is no drive: `refusal` then says why (the walk judges the entry,
// link or folder, as all it passes), and stays empty for a letter with no entry.
std::optional<std::string> drive_target(const HostRootFolder& table, char16_t letter,
                                        std::string& refusal) {
  refusal.clear();
  if (table.fd() < 0) {
    // Without a table only Z: is known.
    if (letter == u'Z') return std::string("/");
    return std::nullopt;
  }
  for (char c : {static_cast<char>(letter - u'A' + 'a'), static_cast<char>(letter)}) {
    // The link is followed from the table folder that was opened, relative targets included,
    // and only through links and folders that no other user can change.
    std::string why;
    if (std::optional<std::string> path =
            checked_entry_target(table, std::string(1, c) + ":", why)) {
      return path;
    }
    if (refusal.empty()) refusal = std::move(why);
  }
  return std::nullopt;
}

// The drive of one letter in the host root in use. A call's view answers the drives it found;
// a letter it has not found is looked up again, the table folder checked anew, as a drive may
// appear while the call waits for it. `refusal` as drive_target's.
std::optional<std::string> find_drive(char16_t letter, std::string& refusal) {
  refusal.clear();
  if (!is_drive_letter(letter)) return std::nullopt;
  letter = upper_ascii(letter);
  HostView* view = host_view();
  if (view != nullptr) {
    if (auto held = view->drives.find(letter); held != view->drives.end()) return held->second;
  }
  std::optional<std::string> target =
      drive_target(table_folder(HostRootInUse().get()), letter, refusal);
  if (view != nullptr && target) view->drives.emplace(letter, *target);
  return target;
}

// Every drive of the table. In a call's view, the whole table is read once, and again when
// `again` (for a drive that may have appeared since); a drive the call found keeps its target.
std::vector<Drive> drive_table(bool again) {
  HostView* view = host_view();
  std::vector<Drive> drives;
  if (view == nullptr || !view->whole_table || again) {
    const HostRootFolder table = table_folder(HostRootInUse().get());
    std::string refused;  // a refused entry is no drive of the table
    for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
      if (auto target = drive_target(table, letter, refused)) drives.push_back({letter, *target});
    }
    if (view == nullptr) return drives;
    for (Drive& drive : drives) view->drives.emplace(drive.letter, std::move(drive.target));
    view->whole_table = true;
    drives.clear();
  }
  for (const auto& [letter, target] : view->drives) drives.push_back({letter, target});
  return drives;
}

// The drive whose target is the longest leading part of the host path `parts`, and that depth.
const Drive* covering_drive(const std::vector<Drive>& drives,
                            const std::vector<std::string_view>& parts, size_t& depth) {
  const Drive* best = nullptr;
  depth = 0;
  for (const Drive& drive : drives) {
    std::vector<std::string_view> target = host_components(drive.target);
    if (target.size() > parts.size()) continue;
    if (best != nullptr && target.size() <= depth) continue;
    bool covers = true;
    for (size_t i = 0; i < target.size() && covers; ++i) covers = target[i] == parts[i];
    if (!covers) continue;
    best = &drive;
    depth = target.size();
  }
  return best;
}

bool valid_utf16(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// What a folder holds under a name compared ignoring case: nothing, one entry, or several.
// NTFS holds at most one; the host may hold more (another user can add "A" beside a user's "a"
// in a shared folder), and taking any one of them would let whoever made it choose the file.
struct CaseMatch {
  std::optional<std::string> name;  // the only entry equal ignoring case
  bool ambiguous = false;           // more than one entry is
};

CaseMatch find_ignoring_case(const std::string& folder, std::u16string_view name) {
  CaseMatch match;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return match;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view entry_name(entry->d_name);
    if (entry_name == "." || entry_name == "..") continue;
    auto wide = try_utf8_to_utf16(entry_name);
    if (!wide || !equal_ignore_case(*wide, name)) continue;
    if (match.name) {
      match.name.reset();
      match.ambiguous = true;
      break;
    }
    match.name = std::string(entry_name);
  }
  ::closedir(dir);
  return match;
}

std::string append_host(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::optional<std::string> fail(uint32_t code) {
  set_last_error(code);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> drive_folder(const HostRootFolder& root, char16_t letter) {
  if (!is_drive_letter(letter)) return std::nullopt;
  std::string refused;
  return drive_target(table_folder(root), upper_ascii(letter), refused);
}

std::string host_root() {
  return HostRootInUse().get().path();
}

std::u16string current_directory() {
  std::vector<char> buffer(PATH_MAX);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      set_last_error_from_errno(errno);
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  return to_windows_path(buffer.data()).value_or(std::u16string());
}

std::u16string absolute_normal(std::u16string_view windows_path) {
  if (windows_path.empty() || is_absolute(windows_path)) {
    return as_full_path(windows_path, lexically_normal(windows_path));
  }
  return as_full_path(windows_path,
                      lexically_normal(make_absolute(windows_path, current_directory())));
}

std::optional<std::string> to_host_path(std::u16string_view windows_path) {
  if (windows_path.empty()) return fail(kErrorPathNotFound);
  if (!valid_utf16(windows_path) || !valid_windows_path_names(windows_path)) {
    return fail(kErrorInvalidName);
  }
  std::u16string_view path = windows_path;
  std::u16string root = root_name(path);
  // "\\?\C:" alone is the volume's device, which the stand-in has none of: neither the drive's
  // current folder nor its root.
  if (is_verbatim_drive(path)) return fail(kErrorInvalidName);
  if (root.size() == 6 && root.starts_with(u"\\\\?\\") && root[5] == u':') {
    path.remove_prefix(4);  // "\\?\C:\x" names what "C:\x" names
  } else if (root.starts_with(u"\\\\")) {
    return fail(kErrorBadNetpath);
  }

  std::u16string full = absolute_normal(path);
  root = root_name(full);
  if (root.size() != 2 || root[1] != u':' || !has_root_directory(full)) {
    return fail(kErrorPathNotFound);
  }
  std::string refusal;
  std::optional<std::string> host = find_drive(root[0], refusal);
  if (!host && !refusal.empty()) {
    // A drive another user could change is refused as such, not taken for a missing one.
    set_last_error_detail(kErrorAccessDenied, std::move(refusal));
    return std::nullopt;
  }
  if (!host) return fail(kErrorPathNotFound);

  // Match each component as NTFS would, as long as the folders along the way exist: the exact
  // name, else the one entry equal to it ignoring case.
  bool folder_exists = true;
  std::u16string_view rest = std::u16string_view(full).substr(3);
  while (!rest.empty()) {
    size_t end = rest.find(u'\\');
    if (end == std::u16string_view::npos) end = rest.size();
    std::u16string_view name = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (name.empty()) continue;
    std::string exact = append_host(*host, utf16_to_utf8(name));
    struct stat st;
    if (folder_exists && ::lstat(exact.c_str(), &st) != 0) {
      const CaseMatch match = find_ignoring_case(*host, name);
      if (match.ambiguous) return fail(kErrorInvalidName);
      if (match.name) {
        *host = append_host(*host, *match.name);
        continue;
      }
      folder_exists = false;
    }
    *host = std::move(exact);
  }
  // "C:\a\" names a folder: the host must not open a file "a" for it. A file asked for so is
  // refused as Windows refuses it, with ERROR_INVALID_NAME; a missing name is left to the call.
  if (full.size() > 3 && full.back() == u'\\') {
    struct stat st;
    if (folder_exists && ::stat(host->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      return fail(kErrorInvalidName);
    }
    host->push_back('/');
  }
  return host;
}

std::optional<std::u16string> to_windows_path(std::string_view host_path) {
  if (host_path.empty() || host_path[0] != '/') {
    set_last_error(kErrorPathNotFound);
    return std::nullopt;
  }
  std::vector<std::string_view> parts = host_components(host_path);
  std::vector<Drive> drives = drive_table(false);
  size_t best_depth = 0;
  const Drive* best = covering_drive(drives, parts, best_depth);
  if (best == nullptr && host_view() != nullptr) {
    // A drive that appeared since the call's view read the table may cover it.
    drives = drive_table(true);
    best = covering_drive(drives, parts, best_depth);
  }
  if (best == nullptr) {
    set_last_error(kErrorPathNotFound);
    return std::nullopt;
  }
  std::u16string out{best->letter, u':', u'\\'};
  for (size_t i = best_depth; i < parts.size(); ++i) {
    auto name = try_utf8_to_utf16(parts[i]);
    // A host name that is not UTF-8, or holds a backslash, has no Windows spelling.
    if (!name || name->find(u'\\') != std::u16string::npos) {
      set_last_error(kErrorInvalidName);
      return std::nullopt;
    }
    if (i > best_depth) out.push_back(u'\\');
    out.append(*name);
  }
  return out;
}

bool drive_in_use(char16_t letter) {
  std::string refused;
  return find_drive(letter, refused).has_value();
}

// ':' would name a data stream, which the host cannot hold.

}  // namespace korven::platform
