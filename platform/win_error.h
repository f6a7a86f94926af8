#ifndef KORVEN_PLATFORM_WIN_ERROR_H_
#define KORVEN_PLATFORM_WIN_ERROR_H_

#include <cstdint>
#include <string>

namespace korven::platform {

// Windows error numbers, as the rest of the system reports them.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorBadEnvironment = 10;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorInvalidDrive = 15;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorNoMoreFiles = 18;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorNotReady = 21;
inline constexpr uint32_t kErrorCrc = 23;
inline constexpr uint32_t kErrorSeek = 25;
inline constexpr uint32_t kErrorWriteFault = 29;
inline constexpr uint32_t kErrorReadFault = 30;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorLockViolation = 33;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorHandleDiskFull = 39;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorBadNetpath = 53;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorNoProcSlots = 89;
inline constexpr uint32_t kErrorBrokenPipe = 109;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorInvalidName = 123;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorBusy = 170;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorBadExeFormat = 193;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorWaitTimeout = 258;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorDirectory = 267;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorProcessAborted = 1067;
inline constexpr uint32_t kErrorIoDevice = 1117;
inline constexpr uint32_t kErrorNotFound = 1168;
inline constexpr uint32_t kErrorCantResolveFilename = 1921;

// The calling thread's last Windows error, as GetLastError/SetLastError keep it.
uint32_t last_error();
void set_last_error(uint32_t code);

// Why the calling thread's last error was set, beyond its number, or empty. The two builds differ
// here. Linux stand-in: a refusal by the trust rule that the number cannot tell, such as a drive
// whose table entry or target another user could change ("drive c: leads to /srv/team, which
// other users can change: it can be written by its group 100, which other accounts share"), set
// with its number by set_last_error_detail; set_last_error clears it. Windows: always empty, as
// the system keeps no more than the number; set_last_error_detail sets the number alone.
std::string last_error_detail();
void set_last_error_detail(uint32_t code, std::string detail);

// `message`, followed by ": " and last_error_detail() when there is one: how a message about a
// failed platform call carries the reason. Call it before anything else can set the last error.
inline std::string with_last_error_detail(std::string message) {
  const std::string detail = last_error_detail();
  if (!detail.empty()) message += ": " + detail;
  return message;
}

// The one translation of errno values into Windows error numbers.
uint32_t win_error_from_errno(int err);

// Sets the last error from `err` and returns the Windows number.
uint32_t set_last_error_from_errno(int err);

// Sets the last error to `code` and returns false: how a call that answers true or false fails.
inline bool fail_with_error(uint32_t code) {
  set_last_error(code);
  return false;
}

// The Windows description of a code, for messages ("Access is denied." for 5), in UTF-8. The two
// builds differ here by design. Windows: the system's own text in the user's language
// (system_error_text of format_message.h: FormatMessageW, trailing spaces, CR and LF removed,
// "Windows error N" when the system has none). Linux stand-in: a fixed table of the English
// texts of the numbers this platform reports, "Unknown error." for any other number.
std::string win_error_text(uint32_t code);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_WIN_ERROR_H_
