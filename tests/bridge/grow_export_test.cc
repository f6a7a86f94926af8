#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_test_util.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_header_io.h"
#include "tests/support/engine/image_pool.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

class GrowExport : public ::testing::Test {
 protected:
  // Formats a plain v6 pool of `count` minimum-size members "s0.img", ...
  std::vector<std::u16string> format(size_t count) {
    std::vector<std::u16string> paths;
    for (size_t i = 0; i < count; ++i) {
      KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                                paths.push_back(dir_.win("s" + std::to_string(i) + ".img")));
    }
    std::vector<const char16_t*> pointers;
    for (const auto& p : paths) pointers.push_back(p.c_str());
    std::vector<uint64_t> sizes(count, minimum_member_size(6));
    char* out = nullptr;
    EXPECT_EQ(korven_bridge_format_v6(pointers.data(), sizes.data(), static_cast<uint32_t>(count),
                                      nullptr, 0, &out),
              0);
    korven_bridge_free(out);
    return paths;
  }
  Answer grow(const std::vector<std::u16string>& sources,
              const std::vector<std::u16string>& destinations, const uint64_t* sizes,
              const char16_t* password = nullptr, uint32_t password_length = 0) {
    std::vector<const char16_t*> from, to;
    for (const auto& p : sources) from.push_back(p.c_str());
    for (const auto& p : destinations) to.push_back(p.c_str());
    return call_export([&](char** out) {
      return korven_bridge_grow_v6(
          from.empty() ? nullptr : from.data(), to.empty() ? nullptr : to.data(), sizes,
          static_cast<uint32_t>(from.size()), password, password_length, out);
    });
  }

  test::TempDir dir_;
  const uint64_t larger_ = minimum_member_size(6) + 4 * kMiB;
  const uint64_t sizes_[2] = {larger_, larger_};
};

TEST_F(GrowExport, CopiesEveryMember) {
  std::vector<std::u16string> sources = format(2);
  std::vector<std::u16string> destinations = {dir_.win("d0.img"), dir_.win("d1.img")};
  // A password given for a plain pool is not used.
  Answer answer = grow(sources, destinations, sizes_, u"pw", 2);
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document, "{\"membersCopied\":2}");
  for (const auto& p : destinations)
    EXPECT_EQ(test::image_header(p, layout_v6).member_size, larger_);
}

TEST_F(GrowExport, AShortPasswordIsNotRefusedHere) {
  std::vector<std::u16string> sources = format(1);
  test::encrypt_formatted_v6_pool(sources, "short pw");
  Answer answer = grow(sources, {dir_.win("d0.img")}, sizes_, u"short pw", 8);
  EXPECT_EQ(answer.document, "{\"membersCopied\":1}");
  EXPECT_TRUE(member_image_is_encrypted(dir_.win("d0.img")));
}

TEST_F(GrowExport, RefusalsInArgumentOrder) {
  EXPECT_EQ(grow({}, {}, nullptr).document, error_document("member sizes are missing"));
  EXPECT_EQ(grow({}, {}, sizes_).document, error_document("member list needs 1 to 16 paths"));
  std::vector<std::u16string> sources = {dir_.win("s0.img")};
  EXPECT_EQ(grow(sources, {}, sizes_).document, error_document("member list needs 1 to 16 paths"));
  EXPECT_EQ(grow(sources, {u""}, sizes_).document, error_document("member path is empty"));
  EXPECT_EQ(grow(sources, {dir_.win("d0.img")}, sizes_, u"pw", 0).document,
            error_document("password length is zero"));
  EXPECT_EQ(korven_bridge_grow_v6(nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr), 1);
}

}  // namespace
}  // namespace korven
