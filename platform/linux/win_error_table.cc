#include <cerrno>
#include <initializer_list>
#include <string>

#include "platform/win_error.h"

namespace korven::platform {
namespace {

// One Windows error the stand-in reports: its number, its English text, and the errno values
// that become it. A number reported only by the stand-in's own checks lists none.
struct WinError {
  uint32_t code;
  const char* text;
  std::initializer_list<int> errnos;
};

// The one table of the stand-in's Windows errors. An errno listed nowhere is
// ERROR_GEN_FAILURE.
const WinError kErrors[] = {
    {kErrorSuccess, "The operation completed successfully.", {0}},
    {kErrorInvalidFunction, "Incorrect function.", {}},
    {kErrorFileNotFound, "The system cannot find the file specified.", {ENOENT}},
    {kErrorPathNotFound, "The system cannot find the path specified.", {ENOTDIR}},
    {kErrorTooManyOpenFiles, "The system cannot open the file.", {EMFILE, ENFILE}},
    {kErrorAccessDenied, "Access is denied.", {EACCES, EPERM, EISDIR}},
    {kErrorInvalidHandle, "The handle is invalid.", {EBADF}},
    {kErrorNotEnoughMemory,
     "Not enough memory resources are available to process this command.",
     {ENOMEM}},
    // Only a program's start meets E2BIG, and its arguments are bounded before: the environment.
    {kErrorBadEnvironment, "The environment is incorrect.", {E2BIG}},
    {kErrorInvalidData, "The data is invalid.", {}},
    {kErrorInvalidDrive, "The system cannot find the drive specified.", {}},
    {kErrorNotSameDevice, "The system cannot move the file to a different disk drive.", {EXDEV}},
    {kErrorNoMoreFiles, "There are no more files.", {}},
    {kErrorWriteProtect, "The media is write protected.", {EROFS}},
    {kErrorNotReady, "The device is not ready.", {ENODEV, ENXIO}},
    {kErrorCrc, "Data error (cyclic redundancy check).", {}},
    {kErrorSeek,
     "The drive cannot locate a specific area or track on the disk.",
     {EFBIG, EOVERFLOW, ESPIPE}},
    {kErrorWriteFault, "The system cannot write to the specified device.", {}},
    {kErrorReadFault, "The system cannot read from the specified device.", {}},
    {kErrorGenFailure, "A device attached to the system is not functioning.", {}},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process.",
     {EWOULDBLOCK}},
    {kErrorLockViolation,
     "The process cannot access the file because another process has locked a portion of the "
     "file.",
     {}},
    {kErrorHandleEof, "Reached the end of the file.", {}},
    {kErrorHandleDiskFull, "The disk is full.", {EDQUOT}},
    {kErrorNotSupported, "The request is not supported.", {ENOTSUP}},
    {kErrorBadNetpath, "The network path was not found.", {}},
    {kErrorFileExists, "The file exists.", {EEXIST}},
    {kErrorInvalidParameter, "The parameter is incorrect.", {EINVAL}},
    {kErrorNoProcSlots, "The system cannot start another process at this time.", {}},
    {kErrorBrokenPipe, "The pipe has been ended.", {EPIPE}},
    {kErrorDiskFull, "There is not enough space on the disk.", {ENOSPC}},
    {kErrorInsufficientBuffer, "The data area passed to a system call is too small.", {}},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect.", {}},
    {kErrorDirNotEmpty, "The directory is not empty.", {ENOTEMPTY}},
    {kErrorBusy, "The requested resource is in use.", {EBUSY}},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists.", {}},
    {kErrorBadExeFormat, "Bad EXE format for %1.", {ENOEXEC}},
    {kErrorFilenameExcedRange, "The filename or extension is too long.", {ENAMETOOLONG}},
    {kErrorFileTooLarge, "The file size exceeds the limit allowed and cannot be saved.", {}},
    {kErrorMoreData, "More data is available.", {}},
    {kErrorWaitTimeout, "The wait operation timed out.", {ETIMEDOUT}},
    {kErrorNoMoreItems, "No more data is available.", {}},
    {kErrorDirectory, "The directory name is invalid.", {}},
    {kErrorOperationAborted, "The I/O operation has been aborted.", {ECANCELED}},
    {kErrorProcessAborted, "The process terminated unexpectedly.", {}},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error.", {EIO}},
    {kErrorNotFound, "Element not found.", {}},
    {kErrorCantResolveFilename, "The name of the file cannot be resolved by the system.", {ELOOP}},
};

}  // namespace

uint32_t win_error_from_errno(int err) {
  for (const WinError& error : kErrors) {
    for (int listed : error.errnos) {
      if (listed == err) return error.code;
    }
  }
  return kErrorGenFailure;
}

std::string win_error_text(uint32_t code) {
  for (const WinError& error : kErrors) {
    if (error.code == code) return error.text;
  }
  return "Unknown error.";
}

}  // namespace korven::platform
