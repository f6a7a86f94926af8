#include "config/member_path.h"

#include "platform/win_path.h"

namespace korven {
namespace {

// The UNC form \\server\share\x needs a server, a share and something after them.
bool complete_unc(std::u16string_view path) {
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
  // Whether a member names its file by itself is decided in three places, each by the rule of
  // what it reads: here for a config file's text (root name and root directory together; half
  // a root is refused), in resolve_member of mount_config_writer.cc for a caller's members, and
  // in is_rooted_as_shown of control/config_match.cc for the members a user was shown. They
  // agree on drive-absolute and UNC paths; a change to one should be weighed against the others.
  const bool has_root_name = !platform::root_name(text).empty();
  const bool has_root_directory = platform::has_root_directory(text);
  if (has_root_name != has_root_directory) {
    result.error = "member path has an incomplete Windows root";
    return result;
  }
  std::u16string full =
      has_root_name ? std::u16string(text) : platform::join_path(config_folder, text);
  std::u16string normal = platform::lexically_normal(full);
  for (char16_t& u : normal) {
    if (u == u'/') u = u'\\';
  }
  if (normal.empty() || platform::filename(normal).empty()) {
    result.error = "member path must name an image file";
    return result;
  }
  for (const std::u16string& earlier : accepted) {
    if (platform::equal_ignore_case(earlier, normal)) {
      result.error = "duplicate member path";
      return result;
    }
  }
  result.path = std::move(normal);
  return result;
}

std::u16string append_to_folder(std::u16string_view folder, std::u16string_view member) {
  std::u16string member_root = platform::root_name(member);
  std::u16string folder_root = platform::root_name(folder);
  if (!member_root.empty() && !platform::equal_ignore_case(member_root, folder_root)) {
    return std::u16string(member);
  }
  std::u16string_view rest = member.substr(member_root.size());
  if (!rest.empty() && platform::is_separator(rest.front()))
    return folder_root + std::u16string(rest);
  return platform::join_path(folder, rest);
}

}  // namespace korven
