#include "bridge/arguments.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korven {
namespace {

template <typename F>
std::string message_of(F f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(WideArgument, MissingEmptyAndTooLong) {
  EXPECT_EQ(message_of([] { read_wide_argument(nullptr, "config path", true); }),
            "config path is missing");
  EXPECT_EQ(message_of([] { read_wide_argument(u"", "pool name", true); }), "pool name is empty");
  EXPECT_EQ(read_wide_argument(nullptr, "label", false), u"");
  EXPECT_EQ(read_wide_argument(u"", "label", false), u"");

  // 32,766 units are the longest text; with no NUL among the first 32,767 the reader stops
  // there, so the buffer below holds exactly 32,767 units and no terminator at all.
  std::vector<char16_t> text(kMaxWideArgumentUnits + 1, u'x');
  EXPECT_EQ(message_of([&] { read_wide_argument(text.data(), "scan root", true); }),
            "scan root is too long");
  text.back() = u'\0';
  EXPECT_EQ(read_wide_argument(text.data(), "scan root", true).size(), kMaxWideArgumentUnits);
}

TEST(WideArgument, CopiesUnitsUnchecked) {
  const char16_t text[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(read_wide_argument(text, "member path", true), std::u16string(text, 3));
}

TEST(MemberPathList, CountAndEntries) {
  const char16_t* paths[17];
  for (auto& p : paths) p = u"C:\\m.img";
  for (uint32_t count : {0u, 17u, 0xFFFFFFFFu}) {
    EXPECT_EQ(message_of([&] { read_member_path_list(paths, count); }),
              "member list needs 1 to 16 paths");
  }
  EXPECT_EQ(message_of([] { read_member_path_list(nullptr, 1); }),
            "member list needs 1 to 16 paths");
  EXPECT_EQ(read_member_path_list(paths, 16).size(), 16u);

  const char16_t* bad[] = {u"C:\\a.img", nullptr, u""};
  EXPECT_EQ(message_of([&] { read_member_path_list(bad, 3); }), "member path is missing");
  bad[1] = u"";
  EXPECT_EQ(message_of([&] { read_member_path_list(bad, 3); }), "member path is empty");
  EXPECT_EQ(read_member_path_list(bad, 1), std::vector<std::u16string>{u"C:\\a.img"});
}

TEST(DriveArgument, LettersOnlyLowBitsUsed) {
  EXPECT_EQ(read_drive_argument(u'q'), u'Q');
  EXPECT_EQ(read_drive_argument(u'Z'), u'Z');
  EXPECT_EQ(read_drive_argument(0x10000u | u'a'), u'A');  // high bits are ignored
  for (uint32_t bad : {uint32_t(u'1'), uint32_t(u'#'), uint32_t(0), uint32_t(u'@'), uint32_t(u'['),
                       uint32_t(0x00E9)}) {
    EXPECT_EQ(message_of([&] { read_drive_argument(bad); }), "drive must be an A-Z letter");
  }
}

}  // namespace
}  // namespace korven
