#include "crypto/password_handoff.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "common/le.h"
#include "common/wipe.h"

namespace korven {

void write_handoff_bytes(platform::Handle handle, const void* data, uint64_t count) {
  if (!platform::write_all(handle, data, count)) {
    throw std::runtime_error("could not pass password to mount process");
  }
}

void read_handoff_bytes(platform::Handle handle, void* buffer, uint64_t count) {
  if (!platform::read_exact(handle, buffer, count)) {
    throw std::runtime_error("could not receive password from controller");
  }
}

void send_password_handoff(platform::Handle pipe, ByteSpan password) {
  if (password.size < 1 || password.size > kMaxHandoffPasswordSize) {
    throw std::runtime_error("invalid password handoff length");
  }
  uint8_t length[kHandoffLengthSize];
  put_u32(length, 0, static_cast<uint32_t>(password.size));
  write_handoff_bytes(pipe, length, sizeof(length));
  write_handoff_bytes(pipe, password.data, password.size);
}

SecureString receive_password_handoff(platform::Handle source) {
  uint8_t length_bytes[kHandoffLengthSize] = {};
  read_handoff_bytes(source, length_bytes, sizeof(length_bytes));
  const uint32_t length = get_u32(length_bytes, 0);
  if (length < 1 || length > kMaxHandoffPasswordSize) {
    throw std::runtime_error("invalid password handoff length");
  }
  std::string bytes(length, '\0');
  try {
    read_handoff_bytes(source, bytes.data(), bytes.size());
  } catch (...) {
    secure_wipe(bytes);
    throw;
  }
  return SecureString(std::move(bytes));
}

}  // namespace korven
