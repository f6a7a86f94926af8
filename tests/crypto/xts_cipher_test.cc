/*
 * Tests XtsCipher with a 64-byte key: a published vector through the single-unit calls, round
 * trips under several unit numbers, in-place use, and the multi-unit run calls matched against one
 * call per unit. It also checks the refusal of wrong sizes and of a key whose two halves match.
 * Each size refusal is checked to leave the output buffer all zeros.
 */
#include "crypto/xts_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/crypto/xts_vector.h"

namespace korven {
namespace {

using Unit = std::array<uint8_t, kXtsUnitSize>;

// Two distinct 32-byte halves: the library refuses to encrypt when they are equal.
std::array<uint8_t, 64> test_key() {
  std::array<uint8_t, 64> key{};
  // Byte i is i*7+1 mod 256, so the halves differ at every position: byte i+32 is 224 more than
  // byte i, for example 1 against 225.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

Unit pattern_unit(uint8_t seed) {
  Unit u{};
  // Byte i is seed + 13i mod 256, so different seeds give different units.
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(seed + i * 13);
  return u;
}

TEST(XtsCipherTest, KnownAnswerThroughTheUnitInterface) {
  std::vector<uint8_t> key = test::xts_vector_key();
  std::vector<uint8_t> expected = test::xts_vector_ciphertext();
  ASSERT_EQ(key.size(), 64u);
  ASSERT_EQ(expected.size(), test::kXtsVectorSize);

  XtsCipher cipher(std::span<const uint8_t, 64>(key.data(), 64));
  Unit plain{};
  // Only the first 512 bytes take the vector's plaintext, i cut to a byte; the rest of the unit
  // stays zero, and only those first 512 bytes of the ciphertext are compared.
  for (size_t i = 0; i < test::kXtsVectorSize; ++i) plain[i] = static_cast<uint8_t>(i);
  Unit encrypted{};
  cipher.encrypt_unit(test::kXtsVectorUnit, plain, encrypted);
  EXPECT_EQ(std::vector<uint8_t>(encrypted.begin(), encrypted.begin() + test::kXtsVectorSize),
            expected);

  Unit decrypted{};
  cipher.decrypt_unit(test::kXtsVectorUnit, encrypted, decrypted);
  // Decryption is checked over the whole unit, the zero tail included.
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
    // Each ciphertext must differ from those made under the earlier unit numbers.
    for (const Unit& other : outputs) EXPECT_NE(encrypted, other) << "unit " << unit;
    outputs.push_back(encrypted);
  }
  // Decrypting under another unit number does not give the plaintext back.
  Unit wrong{};
  // outputs[0] was made under unit 2.
  cipher.decrypt_unit(3, outputs[0], wrong);
  EXPECT_NE(wrong, plain);
}

TEST(XtsCipherTest, SameResultInPlaceAndOutOfPlace) {
  XtsCipher cipher(test_key());
  Unit plain = pattern_unit(9);
  Unit out{};
  cipher.encrypt_unit(77, plain, out);
  Unit buffer = plain;
  // Input and output are the same buffer here.
  cipher.encrypt_unit(77, buffer, buffer);
  EXPECT_EQ(buffer, out);
  cipher.decrypt_unit(77, buffer, buffer);
  EXPECT_EQ(buffer, plain);
}

TEST(XtsCipherTest, RefusesUnitsOfAnyOtherSize) {
  XtsCipher cipher(test_key());
  // The buffers hold 4097 bytes so each size can be tried one above 4096 as well as one below.
  std::vector<uint8_t> in(4097, 1), out(4097, 0);
  struct Case {
    size_t in_size, out_size;
  };
  for (Case c :
       {Case{4095, 4096}, Case{4097, 4096}, Case{4096, 4095}, Case{4096, 4097}, Case{0, 0}}) {
    for (bool encrypt : {true, false}) {
      // Output is zeroed before each call, so the count below shows that a refused call wrote
      // nothing.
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

// A run gives the bytes of one call per unit: across the fallback's run size, in place, and
// with unit numbers that wrap.
TEST(XtsCipherTest, RunsMatchUnitByUnit) {
  XtsCipher cipher(test_key());
  for (auto [first, count] : {std::pair<uint64_t, size_t>{7, 1},
                              {(uint64_t{3} << 56) | 40, 3},
                              {1000, 130},
                              {UINT64_MAX - 1, 4}}) {
    std::vector<uint8_t> plain(count * kXtsUnitSize);
    // Byte i of the run is i*31 + count mod 256.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 31 + count);
    std::vector<uint8_t> expected(plain.size());
    // The expected bytes come from one encrypt_unit per unit, numbered first + i; for first =
    // UINT64_MAX - 1 and count 4 those numbers are UINT64_MAX - 1, UINT64_MAX, 0 and 1, as the
    // unsigned sum wraps.
    for (size_t i = 0; i < count; ++i) {
      const size_t at = i * kXtsUnitSize;
      cipher.encrypt_unit(first + i, ByteSpan(plain.data() + at, kXtsUnitSize),
                          MutableByteSpan(expected.data() + at, kXtsUnitSize));
    }
    std::vector<uint8_t> run(plain.size());
    cipher.encrypt_units(first, plain, run);
    EXPECT_EQ(run, expected) << first << " x " << count;
    cipher.decrypt_units(first, run, run);  // in place
    EXPECT_EQ(run, plain) << first << " x " << count;
  }
}

TEST(XtsCipherTest, RunsRefuseSizesThatAreNotWholeUnits) {
  XtsCipher cipher(test_key());
  std::vector<uint8_t> in(3 * kXtsUnitSize, 1), out(3 * kXtsUnitSize, 0);
  // Zero bytes, sizes that are not a multiple of 4096, and input and output of different
  // whole-unit sizes must each be refused.
  for (auto [in_size, out_size] :
       {std::pair<size_t, size_t>{0, 0}, {4095, 4095}, {8193, 8193}, {8192, 4096}, {4096, 8192}}) {
    for (bool encrypt : {true, false}) {
      ByteSpan input(in.data(), in_size);
      MutableByteSpan output(out.data(), out_size);
      try {
        encrypt ? cipher.encrypt_units(5, input, output) : cipher.decrypt_units(5, input, output);
        ADD_FAILURE() << "accepted " << in_size << " -> " << out_size;
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "XTS data unit must be 4096 bytes");
      }
      EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
    }
  }
}

TEST(XtsCipherTest, KeyWithEqualHalvesIsRefusedAsKeyCreationFailure) {
  std::array<uint8_t, 64> key{};
  // Both halves are the bytes 0x40 to 0x5f.
  for (size_t i = 0; i < 32; ++i) key[i] = key[i + 32] = static_cast<uint8_t>(0x40 + i);
  try {
    XtsCipher cipher(key);
    ADD_FAILURE() << "a key with equal halves was accepted";
  } catch (const std::runtime_error& e) {
    // CNG's own status for a refused parameter, on every build.
    EXPECT_STREQ(e.what(), "BCryptGenerateSymmetricKey(XTS) failed (0xc000000d)");
  }
  // A failure leaves nothing behind: a good key still works afterwards on this thread.
  XtsCipher good(test_key());
  // A good key right after the refusal must still encrypt to something other than its input.
  Unit plain = pattern_unit(1), encrypted{};
  good.encrypt_unit(0, plain, encrypted);
  EXPECT_NE(encrypted, plain);
}

}  // namespace
}  // namespace korven
