// Member I/O: the plain and encrypted paths, the fault-injection hooks, and the cipher.
#include "engine/member/pool_member.h"

#include "engine/error.h"
#include "engine/layout/member_header_format.h"
#include "engine/member/fault_hooks.h"
#include "engine/member/member_crypt_io.h"

namespace korven {
namespace {

constexpr uint64_t kPublicHeadersEnd = member_header_format::kPublicHeadersEnd;

bool inside_public_headers(uint64_t offset, uint64_t length) {
  return offset < kPublicHeadersEnd && length <= kPublicHeadersEnd - offset;
}

}  // namespace

PoolMember::PoolMember(std::unique_ptr<MemberDevice> device, bool test_io_hooks)
    : device(std::move(device)), test_io_hooks(test_io_hooks) {
  header.member_count = 2;
}

void PoolMember::read(uint64_t offset, void* buffer, uint64_t length) {
  if (length == 0 || !cipher || inside_public_headers(offset, length)) {
    device->read(offset, buffer, length);
    return;
  }
  if (offset < kPublicHeadersEnd) {
    throw Error("encrypted read crosses public headers", ErrorCode::invalid_argument);
  }
  EncryptedTransferScratch scratch;
  encrypted_read(*device, *cipher, header.member_index, offset, static_cast<uint8_t*>(buffer),
                 length, scratch);
}

void PoolMember::write(uint64_t offset, const void* data, uint64_t length) {
  const uint64_t ordinal = test_io_hooks ? v4_test_io_event(V4IoEvent::write, offset, length) : 0;
  if (length == 0 || !cipher || inside_public_headers(offset, length)) {
    device->write(offset, data, length);
  } else {
    if (offset < kPublicHeadersEnd) {
      throw Error("encrypted write crosses public headers", ErrorCode::invalid_argument);
    }
    EncryptedTransferScratch scratch;
    encrypted_write(*device, *cipher, header.member_index, offset,
                    static_cast<const uint8_t*>(data), length, scratch);
  }
  if (test_io_hooks) v4_test_io_after(ordinal);
}

void PoolMember::sync() {
  const uint64_t ordinal = test_io_hooks ? v4_test_io_event(V4IoEvent::sync, 0, 0) : 0;
  device->flush_durable();
  if (test_io_hooks) v4_test_io_after(ordinal);
}

void PoolMember::attach_cipher(const DerivedKey& key) {
  if (!header.encrypted) {
    throw Error("cannot encrypt a plaintext member", ErrorCode::invalid_argument);
  }
  cipher = std::make_unique<XtsCipher>(key.xts_key());
}

}  // namespace korven
