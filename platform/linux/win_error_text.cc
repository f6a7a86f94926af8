#include "platform/win_error.h"

namespace korven::platform {

std::string win_error_text(uint32_t code) {
  switch (code) {
    case kErrorSuccess:
      return "The operation completed successfully.";
    case kErrorInvalidFunction:
      return "Incorrect function.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorPathNotFound:
      return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles:
      return "The system cannot open the file.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case kErrorNotEnoughMemory:
      return "Not enough memory resources are available to process this command.";
    case kErrorInvalidData:
      return "The data is invalid.";
    case kErrorInvalidDrive:
      return "The system cannot find the drive specified.";
    case kErrorNotSameDevice:
      return "The system cannot move the file to a different disk drive.";
    case kErrorWriteProtect:
      return "The media is write protected.";
    case kErrorNotReady:
      return "The device is not ready.";
    case kErrorSeek:
      return "The drive cannot locate a specific area or track on the disk.";
    case kErrorGenFailure:
      return "A device attached to the system is not functioning.";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorHandleEof:
      return "Reached the end of the file.";
    case kErrorHandleDiskFull:
      return "The disk is full.";
    case kErrorNotSupported:
      return "The request is not supported.";
    case kErrorBadNetpath:
      return "The network path was not found.";
    case kErrorFileExists:
      return "The file exists.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorNoProcSlots:
      return "The system cannot start another process at this time.";
    case kErrorBrokenPipe:
      return "The pipe has been ended.";
    case kErrorDiskFull:
      return "There is not enough space on the disk.";
    case kErrorInsufficientBuffer:
      return "The data area passed to a system call is too small.";
    case kErrorInvalidName:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorDirNotEmpty:
      return "The directory is not empty.";
    case kErrorBusy:
      return "The requested resource is in use.";
    case kErrorAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case kErrorFilenameExcedRange:
      return "The filename or extension is too long.";
    case kErrorFileTooLarge:
      return "The file size exceeds the limit allowed and cannot be saved.";
    case kErrorMoreData:
      return "More data is available.";
    case kErrorWaitTimeout:
      return "The wait operation timed out.";
    case kErrorNoMoreItems:
      return "No more data is available.";
    case kErrorOperationAborted:
      return "The I/O operation has been aborted.";
    case kErrorProcessAborted:
      return "The process terminated unexpectedly.";
    case kErrorIoDevice:
      return "The request could not be performed because of an I/O device error.";
    case kErrorNotFound:
      return "Element not found.";
    case kErrorCantResolveFilename:
      return "The name of the file cannot be resolved by the system.";
    default:
      return "Unknown error.";
  }
}

}  // namespace korven::platform
