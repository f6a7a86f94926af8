#ifndef KORVEN_PLATFORM_SHARED_READ_FILE_H_
#define KORVEN_PLATFORM_SHARED_READ_FILE_H_

#include <cstdint>
#include <string_view>

#include "platform/handle.h"

namespace korven::platform {

// Opens an existing regular file for reading, shared with other readers only (CreateFileW with
// GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, sequential scan). While the handle is open,
// opens of the file that would write it or that want it without sharing (File::create_new,
// File::open_exclusive) fail, in this process or another; plain readers still open it. On this
// host that is a shared lock, which binds only those who ask for locks. Returns kInvalidHandle
// with the last error set on failure: ERROR_SHARING_VIOLATION (32) while someone holds the file
// exclusively, ERROR_ACCESS_DENIED (5) for a folder or anything else that is not a regular file
// (on the Linux stand-in also for a kernel interface on procfs, sysfs or a like pseudo file
// system, which passes for one).
Handle open_file_shared_read(std::u16string_view windows_path);

// Opens an existing regular file for reading, shared with readers, writers and deleters
// (CreateFileW with GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
// OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL), for looking at files others may be using: only a holder
// that shares nothing (File::create_new, File::open_exclusive) keeps it out, with
// ERROR_SHARING_VIOLATION (32). The builds differ in what else a handle allows: on Windows a file
// another program holds open for writing with read and write sharing still opens here, and this
// handle keeps nobody out but those who share nothing. The Linux stand-in knows only shared and
// exclusive opens, so there this is open_file_shared_read.
Handle open_file_shared_all(std::u16string_view windows_path);

// The size of the file behind an open handle (GetFileSizeEx). False with the last error set on
// failure.
bool get_file_size(Handle file, uint64_t& size);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_SHARED_READ_FILE_H_
