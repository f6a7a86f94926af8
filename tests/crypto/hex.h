#ifndef KORVEN_TESTS_CRYPTO_HEX_H_
#define KORVEN_TESTS_CRYPTO_HEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven::test {

// Bytes of a hexadecimal text; spaces are skipped so long vectors can be laid out readably.
inline std::vector<uint8_t> from_hex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_CRYPTO_HEX_H_
