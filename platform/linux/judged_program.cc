/*
 * Remembers, per call, which program paths were found trusted, so asking again costs one stat. A
 * path found trusted inside the current host view is stored with the device and inode of the file
 * that was judged.
 */
#include "platform/linux/judged_program.h"

#include <sys/stat.h>

#include "platform/linux/host_view_state.h"
#include "platform/linux/trusted_path.h"

namespace korven::platform {

std::optional<std::string> judged_program_refusal(const std::string& path) {
  HostView* view = host_view();
  // Without a view nothing can be held, so every question is judged afresh.
  if (view == nullptr) return program_refusal(path);
  if (auto held = view->trusted_programs.find(path); held != view->trusted_programs.end()) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && held->second == std::make_pair(st.st_dev, st.st_ino)) {
      return std::nullopt;
    }
    // A different or vanished file drops the entry, so a refusal below leaves nothing held for the
    // path.
    view->trusted_programs.erase(held);
  }
  struct stat judged;
  if (std::optional<std::string> why = program_refusal(path, &judged)) return why;
  view->trusted_programs.emplace(path, std::make_pair(judged.st_dev, judged.st_ino));
  return std::nullopt;
}

}  // namespace korven::platform
