// Both ways the Windows build encrypts a unit: the XTS-AES provider, and XTS built on AES in ECB
// mode where that provider is missing. Each must give the published ciphertext, and the two must
// agree on whole units.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "crypto/cng/aes_ecb_xts.h"
#include "crypto/xts_cipher.h"
#include "tests/crypto/xts_vector.h"

namespace korven {
namespace {

using Unit = std::array<uint8_t, kXtsUnitSize>;

Unit vector_plaintext() {
  Unit plain{};
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  return plain;
}

std::span<const uint8_t, 64> key_of(const std::vector<uint8_t>& key) {
  return std::span<const uint8_t, 64>(key.data(), 64);
}

bool xts_provider_present() {
  crypto_detail::CngProvider provider;
  return BCRYPT_SUCCESS(provider.open(L"XTS-AES", 0));
}

TEST(CngXts, EcbPathGivesThePublishedCiphertext) {
  std::vector<uint8_t> key = test::xts_vector_key();
  crypto_detail::AesEcbXts xts(key_of(key));
  Unit plain = vector_plaintext(), encrypted{}, decrypted{};
  xts.transform_unit(true, test::kXtsVectorUnit, plain.data(), encrypted.data());
  EXPECT_EQ(std::vector<uint8_t>(encrypted.begin(), encrypted.begin() + test::kXtsVectorSize),
            test::xts_vector_ciphertext());
  xts.transform_unit(false, test::kXtsVectorUnit, encrypted.data(), decrypted.data());
  EXPECT_EQ(decrypted, plain);
  // In place gives the same bytes.
  Unit buffer = plain;
  xts.transform_unit(true, test::kXtsVectorUnit, buffer.data(), buffer.data());
  EXPECT_EQ(buffer, encrypted);
}

TEST(CngXts, EcbPathRefusesEqualKeyHalves) {
  std::vector<uint8_t> key(64, 0x5a);
  try {
    crypto_detail::AesEcbXts xts(key_of(key));
    ADD_FAILURE() << "a key with equal halves was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "BCryptGenerateSymmetricKey(XTS) failed (0xc000000d)");
  }
}

TEST(CngXts, ProviderPathGivesThePublishedCiphertextAndAgreesWithEcbPath) {
  if (!xts_provider_present()) GTEST_SKIP() << "this system's CNG has no XTS-AES provider";
  std::vector<uint8_t> key = test::xts_vector_key();
  XtsCipher cipher(key_of(key));
  crypto_detail::AesEcbXts ecb(key_of(key));
  Unit plain = vector_plaintext();
  for (uint64_t unit : {test::kXtsVectorUnit, uint64_t{0x0300000000001234}, UINT64_MAX}) {
    Unit by_provider{}, by_ecb{};
    cipher.encrypt_unit(unit, plain, by_provider);
    ecb.transform_unit(true, unit, plain.data(), by_ecb.data());
    EXPECT_EQ(by_provider, by_ecb) << "unit " << unit;
    if (unit == test::kXtsVectorUnit) {
      EXPECT_EQ(
          std::vector<uint8_t>(by_provider.begin(), by_provider.begin() + test::kXtsVectorSize),
          test::xts_vector_ciphertext());
    }
  }
}

}  // namespace
}  // namespace korven
