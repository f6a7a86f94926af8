#include "tests/support/engine/test_keys.h"

namespace korven::test {

DerivedKey fixed_test_key(uint8_t seed) {
  DerivedKey key;
  auto bytes = key.mutable_bytes();
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(seed * 131 + i * 7 + 1);
  return key;
}

}  // namespace korven::test
