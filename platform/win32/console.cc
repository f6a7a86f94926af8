#include "platform/console.h"

#include <windows.h>

#include "common/utf.h"
#include "platform/win32/native.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

constexpr DWORD kKeptModes = kConsoleLineInput | kConsoleEchoInput;

class SystemConsole final : public Console {
 public:
  explicit SystemConsole(HANDLE input) : input_(input) {}

  bool get_mode(uint32_t& mode) override {
    DWORD current = 0;
    if (!GetConsoleMode(input_, &current)) return false;
    mode = current;
    return true;
  }

  bool set_mode(uint32_t mode) override {
    DWORD current = 0;
    if (!GetConsoleMode(input_, &current)) return false;
    return SetConsoleMode(input_, (current & ~kKeptModes) | (mode & kKeptModes)) != 0;
  }

  bool read(char16_t* buffer, size_t capacity, size_t& units_read) override {
    std::wstring units(capacity, L'\0');
    DWORD got = 0;
    if (!ReadConsoleW(input_, units.data(), static_cast<DWORD>(capacity), &got, nullptr)) {
      return false;
    }
    std::copy(units.begin(), units.begin() + got, buffer);
    SecureZeroMemory(units.data(), units.size() * sizeof(wchar_t));
    units_read = got;
    return true;
  }

  bool flush_input() override { return FlushConsoleInputBuffer(input_) != 0; }

  void write_error(std::u16string_view text) override {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    DWORD put = 0;
    if (GetConsoleMode(err, &mode)) {
      const std::wstring units = win32::wide(text);
      WriteConsoleW(err, units.data(), static_cast<DWORD>(units.size()), &put, nullptr);
    } else {
      const std::string bytes = utf16_to_utf8_for_message(text);
      WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    }
    FlushFileBuffers(err);
  }

 private:
  HANDLE input_;
};

}  // namespace

std::unique_ptr<Console> standard_input_console() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    set_last_error(kErrorInvalidHandle);
    return nullptr;
  }
  return std::make_unique<SystemConsole>(input);
}

}  // namespace korven::platform
