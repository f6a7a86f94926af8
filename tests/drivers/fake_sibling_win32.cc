// The fake sibling program's system calls on Windows (under Wine in the tests).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/utf.h"
#include "platform/child_process.h"
#include "tests/drivers/fake_sibling_host.h"
#include "tests/support/win32/wine_drive.h"

namespace korven::fake {

namespace {

std::u16string wide(const std::string& utf8) {
  return utf8_to_utf16(utf8);
}

const wchar_t* w(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

DWORD parent_process_id() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* pointers) {
  TerminateProcess(GetCurrentProcess(), pointers->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
  const std::wstring_view line(GetCommandLineW());
  std::vector<std::string> out;
  for (const std::u16string& a :
       platform::split_command_line(std::u16string(line.begin(), line.end()))) {
    out.push_back(utf16_to_utf8(a));
  }
  return out;
}

// Every fake is the test program's own child here: no supervisor stands between them.
void end_with_test_program(bool) {
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_process_id());
  if (parent == nullptr) return;
  CreateThread(
      nullptr, 0,
      [](void* process) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
        TerminateProcess(GetCurrentProcess(), 96);
        return 0;
      },
      parent, 0, nullptr);
}

void write_all(int stream, const std::string& bytes) {
  HANDLE out = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(out, bytes.data() + done, chunk, &put, nullptr) || put == 0) std::_Exit(99);
    done += put;
  }
}

void close_output() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    CloseHandle(GetStdHandle(which));
    SetStdHandle(which, nullptr);
  }
}

void sleep_ms(uint32_t ms) {
  Sleep(ms);
}

void hang() {
  while (true) Sleep(INFINITE);
}

void crash() {
  // Ended with the fault's own status, as Windows ends a program nothing handles it for, and
  // without the debugger Wine would start.
  SetUnhandledExceptionFilter(end_with_exception_code);
  *static_cast<volatile int*>(nullptr) = 0;
  std::_Exit(98);
}

void record(const std::string& path, const std::vector<std::string>& args) {
  // Wine gives each process inheritable pipes of its own, which cannot be told apart from
  // inherited ones: only the handle the arguments name counts, when it is an inheritable pipe.
  // (The tests see whether other handles reached the program from their side.)
  std::vector<uintptr_t> pipes;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] != "--password-handle") continue;
    const uintptr_t value = std::stoull(args[i + 1]);
    HANDLE h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (GetFileType(h) == FILE_TYPE_PIPE && GetHandleInformation(h, &flags) &&
        (flags & HANDLE_FLAG_INHERIT) != 0) {
      pipes.push_back(value);
    }
  }
  std::ofstream out(std::filesystem::path(wide(path)), std::ios::binary | std::ios::trunc);
  out << "pid " << GetCurrentProcessId() << "\n";
  for (const std::string& a : args) out << "arg " << a << "\n";
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    if (*e == L'=') continue;  // the per-drive current folders
    const std::wstring_view entry(e);
    out << "env " << utf16_to_utf8(std::u16string(entry.begin(), entry.end())) << "\n";
  }
  if (block != nullptr) FreeEnvironmentStringsW(block);
  for (uintptr_t value : pipes) out << "handle " << value << "\n";
}

bool file_is_busy(const std::string& path) {
  HANDLE file = CreateFileW(w(wide(path)), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool link_drive(char letter, const std::string& folder) {
  return test::link_wine_drive(static_cast<char16_t>(letter), wide(folder));
}

void unlink_drive(char letter) {
  test::unlink_wine_drive(static_cast<char16_t>(letter));
}

}  // namespace korven::fake
