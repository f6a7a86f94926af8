#ifndef KORVEN_TESTS_SUPPORT_ENGINE_TEST_KEYS_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_TEST_KEYS_H_

#include <cstdint>

#include "crypto/derived_key.h"

namespace korven::test {

// A fixed pool key for tests that need a cipher or a header MAC key but no derivation: every
// byte differs from its neighbours, so the two XTS halves differ as the library requires.
// Different seeds give different keys.
DerivedKey fixed_test_key(uint8_t seed = 1);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_TEST_KEYS_H_
