/*
 * Checks hmac_sha256 against fixed known answers, given as hex text, and checks that a key or data
 * too long for a 32-bit count is refused with invalid_argument.
 */
#include "crypto/hmac.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/crypto/hex.h"

namespace korven {
namespace {

using test::from_hex;

// Builds byte inputs: n copies of one byte, or the characters of a text with no terminator.
std::vector<uint8_t> repeat(uint8_t byte, size_t n) {
  return std::vector<uint8_t>(n, byte);
}
std::vector<uint8_t> text(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is about truncated output, which is not offered),
// and the empty key and data, whose value was computed with python3's hmac module.
TEST(HmacTest, KnownAnswers) {
  std::vector<uint8_t> key4;
  // The key of case 4 is the 25 bytes 1, 2, ..., 25; the loop stops once b passes 25, long before
  // the uint8_t counter could wrap.
  for (uint8_t b = 1; b <= 25; ++b) key4.push_back(b);
  struct Vector {
    std::vector<uint8_t> key, data;
    const char* mac;
  };
  const Vector vectors[] = {
      {repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {repeat(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size "
            "data. The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {{}, {}, "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Vector& v : vectors) {
    // The fixed-size result is copied into a vector so it compares with from_hex's output, and the
    // hex text is streamed on failure to name the case.
    auto mac = hmac_sha256(v.key, v.data);
    EXPECT_EQ(std::vector<uint8_t>(mac.begin(), mac.end()), from_hex(v.mac)) << v.mac;
  }
}

TEST(HmacTest, RefusesInputsAboveFourGiB) {
  uint8_t byte = 0;
  // Never read: the length is refused first.
  ByteSpan huge(&byte, size_t{0x100000000});
  // Each direction is tried in turn: a huge key with 1-byte data, then a 1-byte key with huge
  // data; 0x100000000 is 2^32, one more than a 32-bit count holds.
  for (bool huge_key : {true, false}) {
    try {
      hmac_sha256(huge_key ? huge : ByteSpan(&byte, 1), huge_key ? ByteSpan(&byte, 1) : huge);
      ADD_FAILURE() << "accepted a huge " << (huge_key ? "key" : "data");
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "crypto input is too large");
    }
  }
}

}  // namespace
}  // namespace korven
