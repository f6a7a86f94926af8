#include "crypto/xts_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tests/crypto/hex.h"

namespace korven {
namespace {

using test::from_hex;

using Unit = std::array<uint8_t, kXtsUnitSize>;

// Two distinct 32-byte halves: the library refuses to encrypt when they are equal.
std::array<uint8_t, 64> test_key() {
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

Unit pattern_unit(uint8_t seed) {
  Unit u{};
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed + i * 13);
  return u;
}

// IEEE 1619 XTS-AES-256 vector 10: 512-byte data unit, data unit sequence number 0xff.
TEST(XtsCipherTest, KnownAnswerThroughTheUnitInterface) {
  std::vector<uint8_t> key = from_hex(
      "2718281828459045235360287471352662497757247093699959574966967627"
      "3141592653589793238462643383279502884197169399375105820974944592");
  std::vector<uint8_t> expected = from_hex(
      "1c3b3a102f770386e4836c99e370cf9bea00803f5e482357a4ae12d414a3e63b"
      "5d31e276f8fe4a8d66b317f9ac683f44680a86ac35adfc3345befecb4bb188fd"
      "5776926c49a3095eb108fd1098baec70aaa66999a72a82f27d848b21d4a741b0"
      "c5cd4d5fff9dac89aeba122961d03a757123e9870f8acf1000020887891429ca"
      "2a3e7a7d7df7b10355165c8b9a6d0a7de8b062c4500dc4cd120c0f7418dae3d0"
      "b5781c34803fa75421c790dfe1de1834f280d7667b327f6c8cd7557e12ac3a0f"
      "93ec05c52e0493ef31a12d3d9260f79a289d6a379bc70c50841473d1a8cc81ec"
      "583e9645e07b8d9670655ba5bbcfecc6dc3966380ad8fecb17b6ba02469a020a"
      "84e18e8f84252070c13e9f1f289be54fbc481457778f616015e1327a02b140f1"
      "505eb309326d68378f8374595c849d84f4c333ec4423885143cb47bd71c5edae"
      "9be69a2ffeceb1bec9de244fbe15992b11b77c040f12bd8f6a975a44a0f90c29"
      "a9abc3d4d893927284c58754cce294529f8614dcd2aba991925fedc4ae74ffac"
      "6e333b93eb4aff0479da9a410e4450e0dd7ae4c6e2910900575da401fc07059f"
      "645e8b7e9bfdef33943054ff84011493c27b3429eaedb4ed5376441a77ed4385"
      "1ad77f16f541dfd269d50d6a5f14fb0aab1cbb4c1550be97f7ab4066193c4caa"
      "773dad38014bd2092fa755c824bb5e54c4f36ffda9fcea70b9c6e693e148c151");
  ASSERT_EQ(key.size(), 64u);
  ASSERT_EQ(expected.size(), 512u);

  XtsCipher cipher(std::span<const uint8_t, 64>(key.data(), 64));
  Unit plain{};
  for (size_t i = 0; i < 512; ++i) plain[i] = static_cast<uint8_t>(i);
  Unit encrypted{};
  cipher.encrypt_unit(0xff, plain, encrypted);
  EXPECT_EQ(std::vector<uint8_t>(encrypted.begin(), encrypted.begin() + 512), expected);

  Unit decrypted{};
  cipher.decrypt_unit(0xff, encrypted, decrypted);
  EXPECT_EQ(decrypted, plain);
}

TEST(XtsCipherTest, RoundTripAndTweakDependence) {
  XtsCipher cipher(test_key());
  Unit plain = pattern_unit(3);
  // Slot bits in the top byte must reach the tweak: 2 and 2 | 1 << 56 are different units.
  const uint64_t units[] = {2, 2 | uint64_t{1} << 56, UINT64_MAX};
  std::vector<Unit> outputs;
  for (uint64_t unit : units) {
    Unit encrypted{}, decrypted{};
    cipher.encrypt_unit(unit, plain, encrypted);
    EXPECT_NE(encrypted, plain);
    cipher.decrypt_unit(unit, encrypted, decrypted);
    EXPECT_EQ(decrypted, plain) << "unit " << unit;
    for (const Unit& other : outputs) EXPECT_NE(encrypted, other) << "unit " << unit;
    outputs.push_back(encrypted);
  }
  // Decrypting under another unit number does not give the plaintext back.
  Unit wrong{};
  cipher.decrypt_unit(3, outputs[0], wrong);
  EXPECT_NE(wrong, plain);
}

TEST(XtsCipherTest, SameResultInPlaceAndOutOfPlace) {
  XtsCipher cipher(test_key());
  Unit plain = pattern_unit(9);
  Unit out{};
  cipher.encrypt_unit(77, plain, out);
  Unit buffer = plain;
  cipher.encrypt_unit(77, buffer, buffer);
  EXPECT_EQ(buffer, out);
  cipher.decrypt_unit(77, buffer, buffer);
  EXPECT_EQ(buffer, plain);
}

TEST(XtsCipherTest, RefusesUnitsOfAnyOtherSize) {
  XtsCipher cipher(test_key());
  std::vector<uint8_t> in(4097, 1), out(4097, 0);
  struct Case {
    size_t in_size, out_size;
  };
  for (Case c :
       {Case{4095, 4096}, Case{4097, 4096}, Case{4096, 4095}, Case{4096, 4097}, Case{0, 0}}) {
    for (bool encrypt : {true, false}) {
      std::fill(out.begin(), out.end(), 0);
      try {
        if (encrypt) {
          cipher.encrypt_unit(5, ByteSpan(in.data(), c.in_size),
                              MutableByteSpan(out.data(), c.out_size));
        } else {
          cipher.decrypt_unit(5, ByteSpan(in.data(), c.in_size),
                              MutableByteSpan(out.data(), c.out_size));
        }
        ADD_FAILURE() << "accepted " << c.in_size << " -> " << c.out_size;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "XTS data unit must be 4096 bytes");
      }
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), 4097) << "output touched";
    }
  }
}

TEST(XtsCipherTest, KeyWithEqualHalvesIsRefusedAsKeyCreationFailure) {
  std::array<uint8_t, 64> key{};
  for (size_t i = 0; i < 32; ++i) key[i] = key[i + 32] = static_cast<uint8_t>(0x40 + i);
  try {
    XtsCipher cipher(key);
    ADD_FAILURE() << "a key with equal halves was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BCryptGenerateSymmetricKey(XTS) failed (0xc0000001)");
  }
  // A failure leaves nothing behind: a good key still works afterwards on this thread.
  XtsCipher good(test_key());
  Unit plain = pattern_unit(1), encrypted{};
  good.encrypt_unit(0, plain, encrypted);
  EXPECT_NE(encrypted, plain);
}

}  // namespace
}  // namespace korven
