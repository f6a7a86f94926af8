#include "platform/file_replace.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/host_root.h"
#include "platform/linux/fd_io.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

bool fail_errno(int err) {
  set_last_error_from_errno(err);
  return false;
}

}  // namespace

bool replace_file_durable(std::u16string_view from, std::u16string_view to) {
  std::optional<std::string> host_from = to_host_path(from);
  if (!host_from) return false;
  std::optional<std::string> host_to = to_host_path(to);
  if (!host_to) return false;
  if (::rename(host_from->c_str(), host_to->c_str()) != 0) return fail_errno(errno);
  size_t slash = host_to->rfind('/');
  std::string folder = slash == 0 ? std::string("/") : host_to->substr(0, slash);
  return flush_host_folder(folder);
}

}  // namespace korven::platform
