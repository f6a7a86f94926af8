#ifndef KORVEN_PLATFORM_PIPE_IO_H_
#define KORVEN_PLATFORM_PIPE_IO_H_

#include <cstdint>

#include "platform/handle.h"

namespace korven::platform {

// Whole-buffer transfers on a pipe end, file or inherited handle. They own nothing: whoever
// obtained the handle closes it.

// Writes all `count` bytes of `data` to `handle`, call after call on the bytes that remain, as
// WriteFile would be repeated. Interrupted calls are continued.
// Returns true once every byte is written. Returns false with the last Windows error set when a
// call fails or writes nothing: ERROR_BROKEN_PIPE (109) when the reading end has gone,
// ERROR_INVALID_HANDLE (6) for a handle that is not open, ERROR_WRITE_FAULT (29) for a call that
// wrote 0 bytes. A reader that went away never ends this process: the signal such a write raises
// is held off and discarded. A count of 0 writes nothing and succeeds. Never throws.
bool write_all(Handle handle, const void* data, uint64_t count);

// Reads exactly `count` bytes from `handle` into `buffer`, call after call on the bytes that
// remain, as ReadFile would be repeated. Interrupted calls are continued.
// Returns true once `count` bytes are in `buffer`. Returns false with the last Windows error set
// when a call fails (ERROR_INVALID_HANDLE (6) for a handle that is not open) or the writer closed
// its end before `count` bytes came (ERROR_HANDLE_EOF, 38); the bytes read until then are in
// `buffer`, the rest of it is unchanged. A count of 0 reads nothing and succeeds. Never throws.
bool read_exact(Handle handle, void* buffer, uint64_t count);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_PIPE_IO_H_
