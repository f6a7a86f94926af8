/*
 * Checks and resolves member image paths from the mount config. resolve_member_path refuses empty
 * text, control characters, device namespace paths, incomplete UNC paths and half roots; it joins
 * relative paths to the config's folder, normalizes the result with '\' separators, and refuses a
 * path with no file name or one already in `accepted`. names_own_file and member_in_folder apply
 * the same notion of a fully rooted path to place a member relative to a folder.
 */
#include "config/member_path.h"

#include "platform/win_path.h"

namespace korven {
namespace {

// The UNC form \\server\share\x needs a server, a share and something after them.
bool complete_unc(std::u16string_view path) {
  // "\\srv\share\a.img" has server_end 5 and share_end 11, and 12 < 16 passes; "\\srv\share\"
  // fails because nothing follows the share.
  size_t server_end = path.find(u'\\', 2);
  if (server_end == std::u16string_view::npos || server_end == 2) return false;
  size_t share_end = path.find(u'\\', server_end + 1);
  if (share_end == std::u16string_view::npos || share_end == server_end + 1) return false;
  return share_end + 1 < path.size();
}

}  // namespace

MemberPathResult resolve_member_path(std::u16string_view text, std::u16string_view config_folder,
                                     const std::vector<std::u16string>& accepted) {
  MemberPathResult result;
  if (text.empty()) {
    result.error = "member path is empty";
    return result;
  }
  for (char16_t u : text) {
    if (u < 0x20) {
      result.error = "member path contains a control character";
      return result;
    }
  }
  std::u16string backslashed(text);
  for (char16_t& u : backslashed) {
    if (u == u'/') u = u'\\';
  }
  // "\\.\" and "\\?\" prefixes are recognized after '/' has become '\', so "//./x" is refused as
  // well.
  const bool double_separator = backslashed.starts_with(u"\\\\");
  if (double_separator && backslashed.size() >= 4 &&
      (backslashed[2] == u'.' || backslashed[2] == u'?') && backslashed[3] == u'\\') {
    result.error = "device namespace paths are not member image paths";
    return result;
  }
  if (double_separator && !complete_unc(backslashed)) {
    result.error = "UNC member path must include server, share, and image file";
    return result;
  }
  std::u16string full;
  // The check runs on the original text; a drive with a root directory, or two leading separators,
  // names its own file and is kept whole.
  if (names_own_file(text)) {
    full = std::u16string(text);
  } else if (!platform::root_name(text).empty() || platform::has_root_directory(text)) {
    // Half a root: a drive without a root directory ("C:x"), or one without a drive ("\x").
    result.error = "member path has an incomplete Windows root";
    return result;
  } else {
    // A path with no root at all is taken relative to the config's folder.
    full = platform::join_path(config_folder, text);
  }
  std::u16string normal = platform::lexically_normal(full);
  for (char16_t& u : normal) {
    if (u == u'/') u = u'\\';
  }
  // A path that ends in a separator, such as "C:\imgs\", has no file name and is refused.
  if (normal.empty() || platform::filename(normal).empty()) {
    result.error = "member path must name an image file";
    return result;
  }
  // Duplicates are found among the normal forms already accepted, ignoring case, so "C:\A.img" and
  // "c:\a.IMG" clash.
  for (const std::u16string& earlier : accepted) {
    if (platform::equal_ignore_case(earlier, normal)) {
      result.error = "duplicate member path";
      return result;
    }
  }
  result.path = std::move(normal);
  return result;
}

bool names_own_file(std::u16string_view member) {
  // A letter, ':' and a separator, such as "C:\x" or "c:/x".
  if (member.size() >= 3 && member[1] == u':' && platform::is_separator(member[2])) {
    const char16_t c = member[0];
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) return true;
  }
  return member.size() >= 2 && platform::is_separator(member[0]) &&
         platform::is_separator(member[1]);
}

std::u16string member_in_folder(std::u16string_view folder, std::u16string_view member) {
  if (names_own_file(member)) return std::u16string(member);
  std::u16string member_root = platform::root_name(member);
  std::u16string folder_root = platform::root_name(folder);
  // A member on a different drive than the folder is returned unchanged.
  if (!member_root.empty() && !platform::equal_ignore_case(member_root, folder_root)) {
    return std::u16string(member);
  }
  std::u16string_view rest = member.substr(member_root.size());
  // A member rooted without a drive, as in "\x.img", keeps the folder's root name in front of it.
  if (!rest.empty() && platform::is_separator(rest.front()))
    return folder_root + std::u16string(rest);
  // What is left is relative and is joined to the folder itself.
  return platform::join_path(folder, rest);
}

}  // namespace korven
