/*
 * Checks sha256 against two well-known digests, of the empty input and of "abc", compared as
 * lowercase hex.
 */
#include "crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace korven {
namespace {

std::string hex(const std::array<uint8_t, kSha256Size>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // High nibble first, so a byte 0xba becomes "ba"; a 32-byte digest gives 64 characters.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex(sha256(ByteSpan(std::string_view("")), "open", "hash")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(ByteSpan(std::string_view("abc")), "open", "hash")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace korven
