/*
 * Converts between the Guid struct, its 16 stored bytes and its text form. guid_from_bytes and
 * guid_to_bytes read and write Data1 to Data3 through the little-endian codec and copy Data4 byte
 * for byte, so each reverses the other. guid_text builds the hyphenated hex form with put_hex.
 */
#include "common/guid.h"

#include "common/le.h"

namespace korven {
namespace {

// Emits the low `digits` nibbles of `value`, most significant first, always padded to that width:
// value 0x0A with 2 digits gives "0A".
void put_hex(std::u16string& out, uint64_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kDigits[(value >> (4 * i)) & 0xF]);
}

}  // namespace

Guid guid_from_bytes(const uint8_t* bytes) {
  Guid guid;
  guid.data1 = get_u32(bytes, 0);
  guid.data2 = get_u16(bytes, 4);
  guid.data3 = get_u16(bytes, 6);
  for (size_t i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}

GuidBytes guid_to_bytes(const Guid& guid) {
  GuidBytes bytes{};
  put_u32(bytes.data(), 0, guid.data1);
  put_u16(bytes.data(), 4, guid.data2);
  put_u16(bytes.data(), 6, guid.data3);
  for (size_t i = 0; i < 8; ++i) bytes[8 + i] = guid.data4[i];
  return bytes;
}

std::u16string guid_text(const Guid& guid, bool braced) {
  std::u16string out;
  // 38 units is the braced length, so neither form reallocates.
  out.reserve(38);
  if (braced) out.push_back(u'{');
  put_hex(out, guid.data1, 8);
  out.push_back(u'-');
  put_hex(out, guid.data2, 4);
  out.push_back(u'-');
  put_hex(out, guid.data3, 4);
  out.push_back(u'-');
  // Data4 splits as its first two bytes, a hyphen, then its last six bytes.
  put_hex(out, guid.data4[0], 2);
  put_hex(out, guid.data4[1], 2);
  out.push_back(u'-');
  for (size_t i = 2; i < 8; ++i) put_hex(out, guid.data4[i], 2);
  if (braced) out.push_back(u'}');
  return out;
}

}  // namespace korven
