// Child runs of the Windows build: CreateProcessW with only the two capture files inherited.
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <vector>

#include "common/utf.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace korven::test {

namespace {

// The build names programs by their host path; Wine shows the host's root as drive Z:.
std::u16string program_path(const std::string& path) {
  std::u16string out = utf8_to_utf16(path);
  if (!out.empty() && out[0] == u'/') out = u"Z:" + out;
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  return out;
}

// One argument quoted so that the child's command-line split gives it back.
std::u16string quoted(const std::u16string& argument) {
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  return out + u"\"";
}

HANDLE create_capture(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::u16string wide = utf8_to_utf16(path);
  return CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

ChildRun run_child(const std::vector<std::string>& args, const std::vector<std::string>& settings,
                   const std::string& drop_prefix, const std::string& capture_base) {
  ChildRun result;
  std::u16string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(u' ');
    line += quoted(i == 0 ? program_path(args[0]) : utf8_to_utf16(args[i]));
  }
  std::u16string environment;
  const std::u16string drop = utf8_to_utf16(drop_prefix);
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::u16string entry(reinterpret_cast<const char16_t*>(e), std::wcslen(e));
    if (entry.compare(0, drop.size(), drop) == 0) continue;
    environment += entry;
    environment.push_back(u'\0');
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  for (const std::string& s : settings) {
    environment += utf8_to_utf16(s);
    environment.push_back(u'\0');
  }
  environment.push_back(u'\0');

  const std::string out_path = capture_base + ".out", err_path = capture_base + ".err";
  HANDLE out = create_capture(out_path);
  HANDLE err = create_capture(err_path);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot create the capture files " << capture_base;
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return result;
  }
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  HANDLE inherited[] = {out, err};
  bool ok = InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = list;
  PROCESS_INFORMATION info{};
  if (ok) {
    std::lock_guard lock(spawn_mutex());
    ok =
        CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       environment.data(), nullptr, &startup.StartupInfo, &info);
  }
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  CloseHandle(out);
  CloseHandle(err);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << args[0] << ": error " << start_error;
    return result;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  result.exit_code = static_cast<int>(code);
  result.out = read_host_file(out_path);
  result.err = read_host_file(err_path);
  DeleteFileW(reinterpret_cast<const wchar_t*>(utf8_to_utf16(out_path).c_str()));
  DeleteFileW(reinterpret_cast<const wchar_t*>(utf8_to_utf16(err_path).c_str()));
  return result;
}

}  // namespace korven::test
