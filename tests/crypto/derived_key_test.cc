#include "crypto/derived_key.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/crypto/freed_memory_watch.h"
#include "tests/crypto/hex.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korven {
namespace {

using test::from_hex;

std::vector<uint8_t> to_vector(std::span<const uint8_t> s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::array<uint8_t, kKeySaltSize> counting_salt() {
  std::array<uint8_t, kKeySaltSize> salt{};
  for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i);
  return salt;
}

void expect_invalid_argument(const std::function<void()>& body, const char* message) {
  try {
    body();
    ADD_FAILURE() << "no error; expected: " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// PBKDF2-HMAC-SHA256 vectors of RFC 7914 section 11, taken to 96 bytes of output. The first 64
// bytes are the published ones. The last 32 are not published: they were computed on this
// machine with python3's hashlib.pbkdf2_hmac("sha256", P, S, c, 96) and cross-checked with a
// separate PBKDF2 written over python's hmac module.
TEST(DerivedKeyTest, Pbkdf2KnownAnswersTo96Bytes) {
  struct Vector {
    const char* password;
    const char* salt;
    uint64_t iterations;
    const char* first64;
    const char* last32;
  };
  const Vector vectors[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783",
       "c294e850150390e1160c34d62e9665d659ae49d314510fc98274cc7968196810"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d",
       "62aae85a11cdde829d89cb6ffd1ab0e63a981f8747d2f2f9fe5874165c83c168"},
  };
  for (const Vector& v : vectors) {
    std::array<uint8_t, 96> out{};
    pbkdf2_hmac_sha256(std::string_view(v.password), std::string_view(v.salt), v.iterations, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 64), from_hex(v.first64))
        << v.password;
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 64, out.end()), from_hex(v.last32)) << v.password;
  }
}

// Passwords at and beyond HMAC-SHA256's 64-byte block, up to the 4096 bytes a password may
// have: HMAC keys itself with the digest of a longer key. Expected bytes from python3's
// hashlib.pbkdf2_hmac("sha256", P, b"salt of the pool", 1000, 96), P byte i = (i * 7 + 3) % 95
// + 32.
TEST(DerivedKeyTest, Pbkdf2OfPasswordsLongerThanTheHashBlock) {
  const std::pair<size_t, const char*> cases[] = {
      {64,
       "aab47b3a68b4750b8ebf2541a84d6c17eda242970311ed9a34f6628b0c20ac7248c740bd595567308c243c052e"
       "34ff45f36049813b9c95c6894b3599c7d3dcd8919d9c28fee27e2c7a80f6f2a2826feaeada40b41f8f77a2bc3"
       "6cd74d9826f7d"},
      {65,
       "c1349dc338aae9290bc1927cbd684efa867798b01542ff5c13aff09781b2aea7ce9ae395e00c91cd5fe34e7f96"
       "c5faebc434dac117122ad2c84929c8bc3705bd98dcbb0ac50603914f48e78573e44df05c068ec919627d1fe8"
       "73392a92cf8f84"},
      {4096,
       "8a1da2edf4776543188ee1ea497bd99498b37f6a42e4fa9ba5e41111fac164925a2094cc8015159b3ec46b81dc"
       "1c215ca38ac3ee49bddb6f3513c62c70df0e692fc71396e181ed4ae65a37f1f1d1d0aeeedcbfd7702d79f2b7"
       "91f0f4ba04c1c0"},
  };
  for (auto [size, expected] : cases) {
    std::string password(size, ' ');
    for (size_t i = 0; i < size; ++i) password[i] = static_cast<char>((i * 7 + 3) % 95 + 32);
    std::array<uint8_t, 96> out{};
    pbkdf2_hmac_sha256(std::string_view(password), std::string_view("salt of the pool"), 1000, out);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), from_hex(expected)) << size;
  }
}

// derive_key over a 32-byte salt; expected bytes from python3's
// hashlib.pbkdf2_hmac("sha256", b"correct horse", bytes(range(32)), 1000, 96).
TEST(DerivedKeyTest, DeriveKeySplitsIntoXtsAndMacKeys) {
  const std::vector<uint8_t> expected = from_hex(
      "67d13ea64761843ed78a407d66d0af0ddb745f3071ee473708fc89250a64d26e"
      "f1fc846d14b2e362ced6206c635838135b04f0e0924f062c24b87893bad8ee7e"
      "f1294da27ed246409d3c7fdb3686d0b678a7bf039358cf2f9f6859a6a12b5398");
  DerivedKey key = derive_key(std::string_view("correct horse"), counting_salt(), 1000);
  EXPECT_EQ(to_vector(key.bytes()), expected);
  EXPECT_EQ(to_vector(key.xts_key()),
            std::vector<uint8_t>(expected.begin(), expected.begin() + 64));
  EXPECT_EQ(to_vector(key.hmac_key()), std::vector<uint8_t>(expected.begin() + 64, expected.end()));
  DerivedKey again = derive_key(std::string_view("correct horse"), counting_salt(), 1000);
  EXPECT_EQ(to_vector(again.bytes()), expected);
}

TEST(DerivedKeyTest, RefusalsComeBeforeAnyLibraryWork) {
  auto salt = counting_salt();
  uint8_t byte = 'x';
  // A length above the limit is never read, so a one-byte buffer can stand for it; the count
  // refusal must win over the size refusal, since it comes before the library is touched.
  ByteSpan huge(&byte, size_t{0x100000000});
  expect_invalid_argument([&] { derive_key(std::string_view("pw"), salt, 0); },
                          "password and iteration count are required");
  expect_invalid_argument([&] { derive_key(ByteSpan(), salt, 1000); },
                          "password and iteration count are required");
  expect_invalid_argument([&] { derive_key(huge, salt, 0); },
                          "password and iteration count are required");
  expect_invalid_argument([&] { derive_key(huge, salt, 1); }, "crypto input is too large");
  // The largest accepted length is exactly 0xFFFFFFFF: only the check is exercised here.
}

TEST(DerivedKeyTest, MovesWipeTheSource) {
  DerivedKey source = derive_key(std::string_view("pw"), counting_salt(), 1);
  const std::vector<uint8_t> bytes = to_vector(source.bytes());
  const std::vector<uint8_t> zeros(kDerivedKeySize, 0);
  ASSERT_NE(bytes, zeros);

  DerivedKey moved(std::move(source));
  EXPECT_EQ(to_vector(moved.bytes()), bytes);
  EXPECT_EQ(to_vector(source.bytes()), zeros);  // NOLINT(bugprone-use-after-move)

  DerivedKey target = derive_key(std::string_view("other"), counting_salt(), 1);
  target = std::move(moved);
  EXPECT_EQ(to_vector(target.bytes()), bytes);
  EXPECT_EQ(to_vector(moved.bytes()), zeros);  // NOLINT(bugprone-use-after-move)

  DerivedKey& alias = target;
  target = std::move(alias);
  EXPECT_EQ(to_vector(target.bytes()), bytes);
}

// The key's bytes as a needle for the watch: a copy of the test's own, which outlives the watch.
std::string key_text(const DerivedKey& key) {
  return std::string(reinterpret_cast<const char*>(key.bytes().data()), kDerivedKeySize);
}

TEST(DerivedKeyTest, ReleasedKeysWereWiped) {
  DerivedKey replaced = derive_key(std::string_view("pw"), counting_salt(), 1);
  DerivedKey dropped = derive_key(std::string_view("other"), counting_salt(), 1);
  const std::string replaced_text = key_text(replaced);
  const std::string dropped_text = key_text(dropped);
  {
    test::FreedMemoryWatch watch(replaced_text);
    replaced = std::move(dropped);
    EXPECT_EQ(watch.hits(), 0);
  }
  test::FreedMemoryWatch watch(dropped_text);
  { DerivedKey gone = std::move(replaced); }
  EXPECT_EQ(watch.hits(), 0);
}

// A copy of this process that a fork makes while a pool is open.
TEST(DerivedKeyTest, AForkedCopySeesNoKey) {
  const DerivedKey key = derive_key(std::string_view("pw"), counting_salt(), 1);
  ASSERT_NE(to_vector(key.bytes()), std::vector<uint8_t>(kDerivedKeySize, 0));
  const auto* object = reinterpret_cast<const uint8_t*>(&key);
  EXPECT_FALSE(key.bytes().data() >= object && key.bytes().data() < object + sizeof(key));
#ifndef _WIN32
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    bool zeros = true;
    for (uint8_t b : key.bytes()) zeros = zeros && b == 0;
    ::_exit(zeros ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
}

}  // namespace
}  // namespace korven
