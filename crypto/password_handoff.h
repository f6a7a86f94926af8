#ifndef KORVEN_CRYPTO_PASSWORD_HANDOFF_H_
#define KORVEN_CRYPTO_PASSWORD_HANDOFF_H_

#include <cstddef>
#include <cstdint>

#include "crypto/byte_span.h"
#include "crypto/secure_string.h"
#include "platform/pipe_io.h"

namespace korven {

// The password handoff frame, by which a controlling process passes a password to the mount
// process over an inherited handle, nothing before or after it:
//   offset 0, 4 bytes: u32 little-endian byte count N, 1 to 4096
//   offset 4, N bytes: the password's UTF-8 bytes, no terminator
inline constexpr size_t kHandoffLengthSize = 4;
inline constexpr uint32_t kMaxHandoffPasswordSize = 4096;

// What format and mount say of a password that no handoff frame can carry.
inline constexpr const char* kPasswordTooLongForHandoff =
    "Korven password must be at most 4096 UTF-8 bytes";

// Writes exactly `count` bytes of `data` to `handle`.
// Throws std::runtime_error "could not pass password to mount process" when a write fails or
// writes nothing (a reader that has gone included).
void write_handoff_bytes(platform::Handle handle, const void* data, uint64_t count);

// Reads exactly `count` bytes from `handle` into `buffer`.
// Throws std::runtime_error "could not receive password from controller" when a read fails or
// gives nothing (the writer closed its end).
void read_handoff_bytes(platform::Handle handle, void* buffer, uint64_t count);

// Writes one frame holding `password` to `pipe` (the mount launcher's side). Closing the handle
// is the caller's business.
// Throws std::runtime_error "invalid password handoff length" for a password outside 1 to 4096
// bytes, before anything is written, and as write_handoff_bytes.
void send_password_handoff(platform::Handle pipe, ByteSpan password);

// Reads one frame from `source` (the mount process's side) and returns its password.
// Throws std::runtime_error "invalid password handoff length" for a count outside 1 to 4096, and
// as read_handoff_bytes; bytes of a partly received password are wiped before the exception
// leaves.
SecureString receive_password_handoff(platform::Handle source);

}  // namespace korven

#endif  // KORVEN_CRYPTO_PASSWORD_HANDOFF_H_
