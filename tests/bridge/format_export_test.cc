#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_test_util.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_header_io.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

class FormatExport : public ::testing::Test {
 protected:
  Answer format(const std::vector<std::u16string>& paths, const uint64_t* sizes,
                const char16_t* password = nullptr, uint32_t password_length = 0) {
    std::vector<const char16_t*> pointers;
    for (const auto& p : paths) pointers.push_back(p.c_str());
    return call_export([&](char** out) {
      return korven_bridge_format_v6(pointers.empty() ? nullptr : pointers.data(), sizes,
                                     static_cast<uint32_t>(pointers.size()), password,
                                     password_length, out);
    });
  }

  test::TempDir dir_;
  const uint64_t size_ = minimum_member_size(6);
  const uint64_t sizes_[3] = {size_, size_, size_};
};

TEST_F(FormatExport, FormatsPlainMembers) {
  std::vector<std::u16string> paths = {dir_.win("a.img"), dir_.win("b.img"), dir_.win("c.img")};
  Answer answer = format(paths, sizes_);
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document, "{\"membersCreated\":3}");
  for (const auto& p : paths) EXPECT_FALSE(member_image_is_encrypted(p));
  EXPECT_EQ(korven_bridge_format_v6(nullptr, sizes_, 1, nullptr, 0, nullptr), 1);
}

TEST_F(FormatExport, FormatsEncryptedWithTwelveBytes) {
  std::vector<std::u16string> paths = {dir_.win("a.img")};
  Answer answer = format(paths, sizes_, u"123456789012", 12);
  EXPECT_EQ(answer.document, "{\"membersCreated\":1}");
  EXPECT_TRUE(member_image_is_encrypted(paths[0]));
}

TEST_F(FormatExport, MembersInFoldersNamedLikeDevicesAreFormatted) {
  // Windows reads a device name or a trailing space only in a path's last name: these are
  // ordinary folders for every program, and so for the formatter.
  test::make_host_folder(dir_.host("con"));
  test::make_host_folder(dir_.host("sp "));
  std::vector<std::u16string> paths = {dir_.win("con\\a.img"), dir_.win("sp \\b.img")};
  EXPECT_EQ(format(paths, sizes_).document, "{\"membersCreated\":2}");
  for (const auto& p : paths) EXPECT_FALSE(member_image_is_encrypted(p));

  // As the last name, a device name is refused before anything is created.
  Answer device = format({dir_.win("con\\c.img"), dir_.win("con\\nul.img")}, sizes_);
  EXPECT_EQ(device.code, 1);
  EXPECT_NE(device.document->find("cannot examine member image path: "), std::string::npos)
      << *device.document;
  EXPECT_FALSE(test::host_exists(dir_.host("con/c.img")));
}

TEST_F(FormatExport, RefusalsBeforeAnythingIsCreated) {
  std::vector<std::u16string> one = {dir_.win("a.img")};
  // The sizes are judged before any other argument, the paths before the password.
  EXPECT_EQ(format({}, nullptr).document, error_document("member sizes are missing"));
  EXPECT_EQ(format({}, sizes_, u"x", 1).document,
            error_document("member list needs 1 to 16 paths"));
  // A pointer with length 0 is refused, never taken as "no password".
  EXPECT_EQ(format(one, sizes_, u"123456789012", 0).document,
            error_document("password length is zero"));
  EXPECT_EQ(format(one, sizes_, u"12345678901", 11).document,
            error_document("Korven password must be at least 12 UTF-8 bytes"));
  // 4 characters of 3 UTF-8 bytes each pass the length rule; the too-small size then stops
  // the format itself, before any key is derived.
  const uint64_t small[] = {size_ - 4096};
  Answer four = format(one, small, u"\u20ac\u20ac\u20ac\u20ac", 4);
  EXPECT_EQ(four.code, 1);
  EXPECT_EQ(four.document->find("12 UTF-8 bytes"), std::string::npos) << *four.document;
  EXPECT_FALSE(test::host_exists(dir_.host("a.img")));
}

TEST_F(FormatExport, RefusesAPasswordNoMountCouldHandOver) {
  // 4096 units of a 3-byte character pass the argument reader but make 12,288 UTF-8 bytes,
  // and the mount's handoff frame carries at most 4096.
  std::vector<std::u16string> one = {dir_.win("a.img")};
  const std::string limit = "Korven password must be at most 4096 UTF-8 bytes";
  const std::u16string euros(4096, u'\u20ac');
  EXPECT_EQ(format(one, sizes_, euros.c_str(), 4096).document, error_document(limit));
  std::u16string just_over(1366, u'\u20ac');  // 4098 bytes
  EXPECT_EQ(format(one, sizes_, just_over.c_str(), 1366).document, error_document(limit));
  EXPECT_FALSE(test::host_exists(dir_.host("a.img")));

  // Exactly 4096 bytes are taken.
  std::u16string at_limit(1365, u'\u20ac');
  at_limit += u'x';
  Answer answer = format(one, sizes_, at_limit.c_str(), 1366);
  EXPECT_EQ(answer.document, "{\"membersCreated\":1}");
}

}  // namespace
}  // namespace korven
