#ifndef KORVEN_COMMON_GUID_H_
#define KORVEN_COMMON_GUID_H_

#include <array>
#include <cstdint>
#include <string>

namespace korven {

// A GUID as Windows holds it: Data1, Data2 and Data3 as numbers, Data4 as eight bytes.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  bool operator==(const Guid&) const = default;
  bool is_zero() const { return *this == Guid{}; }
};

// The 16 bytes of a GUID as GPT and Windows structures store it: Data1, Data2 and Data3
// little-endian, then Data4 as it stands.
using GuidBytes = std::array<uint8_t, 16>;
Guid guid_from_bytes(const uint8_t* bytes);
GuidBytes guid_to_bytes(const Guid& guid);

// The text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper-case hex digits (36 units),
// or with `braced` the same inside '{' and '}' (38 units).
std::u16string guid_text(const Guid& guid, bool braced);

}  // namespace korven

#endif  // KORVEN_COMMON_GUID_H_
