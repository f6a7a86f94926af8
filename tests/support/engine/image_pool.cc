#include "tests/support/engine/image_pool.h"

#include <array>
#include <memory>
#include <span>

#include "crypto/derived_key.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_header_io.h"
#include "engine/member/pool_member.h"

namespace korven::test {
namespace {

std::unique_ptr<PoolMember> open_member(const std::u16string& path, bool read_only) {
  return std::make_unique<PoolMember>(std::make_unique<DiskImage>(path, false, read_only), false);
}

DerivedKey key_for(std::string_view password, const MemberHeader& header) {
  return derive_key(password, std::span<const uint8_t, kKeySaltSize>(header.kdf_salt),
                    header.kdf_iterations);
}

}  // namespace

void encrypt_formatted_v6_pool(const std::vector<std::u16string>& paths,
                               std::string_view password) {
  std::array<uint8_t, kKeySaltSize> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(0xA0 + i);
  const DerivedKey key =
      derive_key(password, std::span<const uint8_t, kKeySaltSize>(salt), kTestKdfIterations);
  for (const std::u16string& path : paths) {
    auto member = open_member(path, false);
    member->read_header(layout_v6);
    const CheckpointSlot slot = read_checkpoint_slot(*member, 0, layout_v6);
    member->header.encrypted = true;
    member->header.kdf_salt = salt;
    member->header.kdf_iterations = kTestKdfIterations;
    member->attach_cipher(key);
    write_checkpoint_slot(*member, 0, slot, layout_v6);
    write_member_header(*member, member->header, layout_v6, ByteSpan(key.hmac_key()));
  }
}

std::vector<uint8_t> read_image(const std::u16string& path, uint64_t offset, uint64_t length) {
  DiskImage image(path, false, true);
  std::vector<uint8_t> bytes(length);
  image.read(offset, bytes.data(), length);
  return bytes;
}

void write_image(const std::u16string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  DiskImage image(path, false, false);
  image.write(offset, bytes.data(), bytes.size());
  image.flush_durable();
}

void rewrite_member_header(const std::u16string& path, const FormatLayout& layout,
                           const std::function<void(MemberHeader&)>& change,
                           std::string_view password) {
  auto member = open_member(path, false);
  member->read_header(layout);
  MemberHeader header = member->header;
  change(header);
  if (header.encrypted) {
    const DerivedKey key = key_for(password, header);
    write_member_header(*member, header, layout, ByteSpan(key.hmac_key()));
  } else {
    write_member_header(*member, header, layout, ByteSpan());
  }
}

MemberHeader image_header(const std::u16string& path, const FormatLayout& layout) {
  auto member = open_member(path, true);
  member->read_header(layout);
  return member->header;
}

}  // namespace korven::test
