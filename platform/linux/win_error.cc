#include "platform/win_error.h"

#include <cerrno>

namespace korven::platform {
namespace {
thread_local uint32_t t_last_error = kErrorSuccess;
}  // namespace

uint32_t last_error() {
  return t_last_error;
}
void set_last_error(uint32_t code) {
  t_last_error = code;
}

uint32_t win_error_from_errno(int err) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EEXIST:
      return kErrorFileExists;
    case EWOULDBLOCK:
      return kErrorSharingViolation;
    case EBUSY:
      return kErrorBusy;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOSPC:
      return kErrorDiskFull;
    case EDQUOT:
      return kErrorHandleDiskFull;
    case EFBIG:
    case EOVERFLOW:
    case ESPIPE:
      return kErrorSeek;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EXDEV:
      return kErrorNotSameDevice;
    case EPIPE:
      return kErrorBrokenPipe;
    case ENOTSUP:
      return kErrorNotSupported;
    case ENODEV:
    case ENXIO:
      return kErrorNotReady;
    case ETIMEDOUT:
      return kErrorWaitTimeout;
    case ECANCELED:
      return kErrorOperationAborted;
    case EIO:
      return kErrorIoDevice;
    default:
      return kErrorGenFailure;
  }
}

uint32_t set_last_error_from_errno(int err) {
  uint32_t code = win_error_from_errno(err);
  set_last_error(code);
  return code;
}

}  // namespace korven::platform
