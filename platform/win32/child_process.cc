#include "platform/child_process.h"

#include <windows.h>

#include "platform/child_process_internal.h"
#include "platform/win32/attribute_lists.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

// The units of an environment block up to and including the NUL of its empty last entry. A block
// without entries may be that one NUL alone; the copy's own terminator then doubles it.
size_t environment_units(const char16_t* block) {
  if (block[0] == u'\0') return 1;
  size_t n = 0;
  while (block[n] != u'\0' || block[n + 1] != u'\0') ++n;
  return n + 2;
}

// Every handle of an allow-list must be open and inheritable, or nothing starts.
bool allow_list_ok(const void* list) {
  std::optional<std::vector<Handle>> handles = win32::handle_list_of(list);
  if (!handles) return true;
  for (Handle h : *handles) {
    DWORD flags = 0;
    if (!GetHandleInformation(win32::native(h), &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) {
      set_last_error(kErrorInvalidParameter);
      return false;
    }
  }
  return true;
}

}  // namespace

bool detail::start_process(std::u16string_view application_name, std::u16string_view command_line,
                           bool inherit_handles, uint32_t creation_flags,
                           const char16_t* environment, const StartupInfo& startup,
                           ProcessInformation& info) {
  const bool extended = (creation_flags & kExtendedStartupInfoPresent) != 0;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = extended ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  if (startup.use_std_handles) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = win32::native(startup.std_input);
    si.StartupInfo.hStdOutput = win32::native(startup.std_output);
    si.StartupInfo.hStdError = win32::native(startup.std_error);
  }
  if (extended) {
    if (inherit_handles && !allow_list_ok(startup.attribute_list)) return false;
    si.lpAttributeList =
        static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<void*>(startup.attribute_list));
  }
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring line = win32::wide(command_line);
  const std::wstring application = win32::wide(application_name);
  std::wstring block;
  if (environment != nullptr) {
    block = win32::wide(std::u16string_view(environment, environment_units(environment)));
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                      nullptr, inherit_handles ? TRUE : FALSE, creation_flags,
                      environment != nullptr ? block.data() : nullptr, nullptr, &si.StartupInfo,
                      &pi)) {
    return false;
  }
  // Nothing here works with the first thread; its handle goes at once, as the contract says
  // there is none.
  CloseHandle(pi.hThread);
  info.process = win32::from_native(pi.hProcess);
  info.thread = kInvalidHandle;
  info.process_id = pi.dwProcessId;
  info.thread_id = 0;
  return true;
}

std::u16string_view process_watcher_name() {
  return {};
}

uint32_t wait_for_process(Handle process, uint32_t timeout_ms) {
  if (!win32::usable(process)) return kWaitFailed;
  return WaitForSingleObject(win32::native(process), win32::wait_timeout(timeout_ms));
}

bool get_exit_code_process(Handle process, uint32_t& exit_code) {
  DWORD code = 0;
  if (!win32::usable(process) || !GetExitCodeProcess(win32::native(process), &code)) return false;
  exit_code = code;
  return true;
}

bool terminate_process(Handle process, uint32_t exit_code) {
  return win32::usable(process) && TerminateProcess(win32::native(process), exit_code) != 0;
}

}  // namespace korven::platform
