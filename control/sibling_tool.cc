#include "control/sibling_tool.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/file_status_check.h"
#include "platform/child_process.h"
#include "platform/module_file.h"
#include "platform/win_error.h"
#include "platform/win_path.h"
#include "platform/win_system_error.h"

namespace korven {
namespace {

// One of this module's own static objects: its address finds the module.
const char kModuleAnchor = 0;

constexpr size_t kModuleNameCapacity = 32768;

}  // namespace

std::u16string locate_beside_module(std::u16string_view name, const LocateMessages& messages) {
  std::optional<platform::ModuleHandle> module = platform::module_from_address(&kModuleAnchor);
  if (!module) platform::throw_last_error(messages.module);

  std::vector<char16_t> buffer(kModuleNameCapacity, u'\0');
  size_t length = platform::module_file_name(*module, buffer.data(), kModuleNameCapacity);
  if (length == 0 || length >= kModuleNameCapacity) {
    throw std::runtime_error(platform::with_last_error_detail(messages.module_path));
  }

  std::u16string module_path(buffer.data(), length);
  std::u16string path = platform::join_path(platform::parent_path(module_path), name);
  if (!status_or_throw(path).is_regular) throw std::runtime_error(messages.missing);
  // One that someone else could change is no Korven tool of this installation; the reason
  // follows the message so that whoever installed it can mend it.
  if (std::optional<std::string> why = platform::sibling_program_refusal(path)) {
    throw std::runtime_error(std::string(messages.missing) + ": " + *why);
  }
  return path;
}

std::u16string tool_path_beside_module(std::u16string_view name) {
  static constexpr LocateMessages kMessages{
      "cannot locate Korven backend module",
      "cannot locate Korven backend module path",
      "required Korven tool is missing beside the backend module",
  };
  return locate_beside_module(name, kMessages);
}

void require_process_watcher() {
  const std::u16string_view watcher = platform::process_watcher_name();
  if (!watcher.empty()) tool_path_beside_module(watcher);
}

}  // namespace korven
