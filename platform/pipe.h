#ifndef KORVEN_PLATFORM_PIPE_H_
#define KORVEN_PLATFORM_PIPE_H_

#include <cstdint>

#include "platform/handle.h"

namespace korven::platform {

// Creates an anonymous pipe (CreatePipe, default size): bytes written to `write_end` are read
// from `read_end`. Both handles get the inheritable flag `inheritable`. Returns false with the
// last error set, both handles left as they were, on failure.
bool create_pipe(Handle& read_end, Handle& write_end, bool inheritable);

// How many bytes wait in the pipe behind `read_end`, without taking them (PeekNamedPipe).
// Once every write end is closed and nothing waits, fails with ERROR_BROKEN_PIPE (109); a
// handle that is not a readable pipe fails with ERROR_INVALID_HANDLE (6) or
// ERROR_INVALID_FUNCTION (1). Returns false with the last error set on failure.
bool peek_pipe(Handle read_end, uint32_t& available);

// Opens the NUL device for reading (CreateFileW "NUL", GENERIC_READ, shared): reads give end of
// file at once. Returns kInvalidHandle with the last error set on failure.
Handle open_nul_device(bool inheritable);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_PIPE_H_
