#include "crypto/secure_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/virtual_memory.h"
#include "tests/crypto/freed_memory_watch.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace korven {
namespace {

constexpr std::string_view kLong = "long-password-kept-on-the-heap";

std::string_view text(const SecureString& s) {
  return std::string_view(reinterpret_cast<const char*>(s.bytes().data), s.size());
}

// Whether the object representation of `object` (its inline storage included) holds `needle`.
template <typename T>
bool object_holds(const T& object, std::string_view needle) {
  unsigned char raw[sizeof(T)];
  std::memcpy(raw, static_cast<const void*>(&object), sizeof(T));
  return std::string_view(reinterpret_cast<const char*>(raw), sizeof(raw)).find(needle) !=
         std::string_view::npos;
}

TEST(FreedMemoryWatchTest, SeesASecretThatWasNotWiped) {
  test::FreedMemoryWatch watch(kLong);
  {
    std::string plain(kLong);
    // Keeps the compiler from leaving the allocation out.
    __asm__ __volatile__("" : : "r"(plain.data()) : "memory");
  }
  const int heap_hits = watch.hits();
  EXPECT_GE(heap_hits, 1);

  void* block = platform::allocate_secret_memory(kLong.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(block, kLong.data(), kLong.size());
  platform::free_secret_memory(block, kLong.size());
  EXPECT_GT(watch.hits(), heap_hits);
}

TEST(SecureStringTest, MovingAShortStringLeavesNoByteInTheSource) {
  // Ten bytes live inside the string object itself; a plain move copies them and leaves the
  // source's copy behind.
  std::string raw = "ten-bytes!";
  SecureString from_raw(std::move(raw));
  EXPECT_TRUE(raw.empty());
  EXPECT_FALSE(object_holds(raw, "en-bytes!"));

  SecureString moved(std::move(from_raw));
  EXPECT_EQ(text(moved), "ten-bytes!");
  EXPECT_TRUE(from_raw.empty());
  EXPECT_FALSE(object_holds(from_raw, "en-bytes!"));

  SecureString assigned;
  assigned = std::move(moved);
  EXPECT_EQ(text(assigned), "ten-bytes!");
  EXPECT_TRUE(moved.empty());
  EXPECT_FALSE(object_holds(moved, "en-bytes!"));
}

TEST(SecureStringTest, MovingAHeapStringHandsOverTheBufferWhole) {
  SecureString source{std::string(kLong)};
  const uint8_t* buffer = source.bytes().data;
  test::FreedMemoryWatch watch(kLong);
  SecureString moved(std::move(source));
  EXPECT_EQ(moved.bytes().data, buffer);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(text(moved), kLong);
  EXPECT_EQ(watch.hits(), 0);
}

TEST(SecureStringTest, MoveAssignmentWipesTheReplacedPasswordAndKeepsNoOldBuffer) {
  const std::string old_password = "the-old-password-on-the-heap";
  SecureString target{std::string(old_password)};
  SecureString source{std::string(kLong)};
  {
    test::FreedMemoryWatch watch(old_password);
    target = std::move(source);
    EXPECT_EQ(watch.hits(), 0);
  }
  EXPECT_EQ(text(target), kLong);
  // The source got no heap buffer of the target's to hold on to: it is back on its inline
  // storage, and that holds no password byte.
  EXPECT_TRUE(source.empty());
  const auto* inline_storage = reinterpret_cast<const uint8_t*>(&source);
  EXPECT_TRUE(source.bytes().data >= inline_storage &&
              source.bytes().data < inline_storage + sizeof(source));
  EXPECT_FALSE(object_holds(source, "password"));

  SecureString& same = target;
  target = std::move(same);
  EXPECT_EQ(text(target), kLong);
}

TEST(SecureStringTest, ClearZeroesTheBytesAndKeepsTheStorage) {
  SecureString s{std::string(kLong)};
  const uint8_t* buffer = s.bytes().data;
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.bytes().data, buffer);
  for (size_t i = 0; i < kLong.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
}

// A short password never sits inside the object, where a copy of the stack would carry it, and
// a copy of the process made by fork sees zeros where its bytes are.
TEST(SecureStringTest, BytesLiveInSecretMemoryOutsideTheObject) {
  const SecureString s{std::string("ten-bytes!")};
  const auto* object = reinterpret_cast<const uint8_t*>(&s);
  EXPECT_FALSE(s.bytes().data >= object && s.bytes().data < object + sizeof(s));
  EXPECT_FALSE(object_holds(s, "en-bytes!"));
#ifndef _WIN32
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    bool zeros = true;
    for (size_t i = 0; i < s.size(); ++i) zeros = zeros && s.bytes().data[i] == 0;
    ::_exit(zeros ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
  EXPECT_EQ(text(s), "ten-bytes!");
}

TEST(SecureStringTest, DestructionWipesBeforeReleasing) {
  test::FreedMemoryWatch watch(kLong);
  { SecureString s{std::string(kLong)}; }
  EXPECT_EQ(watch.hits(), 0);
}

}  // namespace
}  // namespace korven
