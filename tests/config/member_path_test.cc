#include "config/member_path.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf.h"

namespace korven {
namespace {

struct PlacedMember {
  std::u16string_view member;
  bool own;                    // names_own_file
  std::u16string_view placed;  // member_in_folder against C:\cfg
};

// One rule serves the reader, the writer and the check of a shown config: a member names its own
// file with a drive and a separator, or with two leading separators, whatever follows them.
TEST(MemberPath, OneRuleDecidesWhichMembersNameTheirOwnFile) {
  const PlacedMember cases[] = {
      {u"C:\\data\\a.img", true, u"C:\\data\\a.img"},
      {u"d:/data/a.img", true, u"d:/data/a.img"},
      {u"\\\\server\\share\\a.img", true, u"\\\\server\\share\\a.img"},
      // Two separators are never taken into the folder's drive, so the reader refuses what
      // follows them rather than a writer storing another file ("\\\x" is no "C:\x").
      {u"\\\\\\x.img", true, u"\\\\\\x.img"},
      {u"//", true, u"//"},
      {u"\\\\?\\C:\\a.img", true, u"\\\\?\\C:\\a.img"},
      {u"a.img", false, u"C:\\cfg\\a.img"},
      {u"..\\a.img", false, u"C:\\cfg\\..\\a.img"},
      {u"\\a.img", false, u"C:\\a.img"},
      {u"C:a.img", false, u"C:\\cfg\\a.img"},
      {u"D:a.img", false, u"D:a.img"},
      {u"1:\\a.img", false, u"C:\\cfg\\1:\\a.img"},
  };
  for (const PlacedMember& c : cases) {
    SCOPED_TRACE(utf16_to_utf8_for_message(c.member));
    EXPECT_EQ(member_in_folder(u"C:\\cfg", c.member), c.placed);
    EXPECT_EQ(names_own_file(c.member), c.own);
  }
}

}  // namespace
}  // namespace korven
