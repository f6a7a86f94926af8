#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/member_identity.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

// Drive C: of a drive table standing for a folder of the temporary folder.
class MemberIdentityTest : public ::testing::Test {
 protected:
  MemberIdentityTest() {
    std::filesystem::create_directories(dir_.host("c/Pools"));
    std::filesystem::create_directories(dir_.host_root() + "/dosdevices");
    std::filesystem::create_directory_symlink(dir_.host("c"), dir_.host_root() + "/dosdevices/c:");
  }
  std::string on_c(const std::string& name) { return dir_.host("c/" + name); }

  test::TempDir dir_;
};

TEST_F(MemberIdentityTest, SpellingsOfOnePathMatchWhetherOrNotTheFileExists) {
  EXPECT_TRUE(same_member_path(u"C:\\Pools\\A.IMG", u"c:/pools/a.img"));
  EXPECT_TRUE(same_member_path(u"C:\\Pools\\sub\\..\\.\\a.img", u"C:\\Pools\\a.img"));
  test::write_host_file(on_c("Pools/a.img"), "x");
  EXPECT_TRUE(same_member_path(u"C:\\Pools\\A.IMG", u"c:/pools/a.img"));
  EXPECT_EQ(comparable_path(u"c:/pools/A.IMG"), u"C:\\Pools\\a.img");
  // On a drive the table does not know, the lexical form decides.
  EXPECT_TRUE(same_member_path(u"Q:\\Pools\\A.IMG", u"q:/pools//a.img"));
  EXPECT_EQ(comparable_path(u"q:/pools//a.img"), u"q:\\pools\\a.img");
}

TEST_F(MemberIdentityTest, AliasesOfOneFileMatch) {
  test::write_host_file(on_c("Pools/a.img"), "x");
  ASSERT_EQ(::link(on_c("Pools/a.img").c_str(), on_c("hard.img").c_str()), 0);
  EXPECT_NE(comparable_path(u"C:\\hard.img"), comparable_path(u"C:\\Pools\\a.img"));
  EXPECT_TRUE(same_member_path(u"C:\\hard.img", u"C:\\Pools\\a.img"));
  std::filesystem::create_symlink(on_c("Pools/a.img"), on_c("soft.img"));
  EXPECT_TRUE(same_member_path(u"c:\\SOFT.img", u"C:\\Pools\\a.img"));
  // A folder reached through a link: resolved even though the file below it does not exist.
  std::filesystem::create_directory_symlink(on_c("Pools"), on_c("PoolLink"));
  EXPECT_TRUE(same_member_path(u"C:\\PoolLink\\new.img", u"C:\\Pools\\NEW.img"));
}

TEST_F(MemberIdentityTest, DifferentFilesAndMissingPathsDoNotMatch) {
  test::write_host_file(on_c("Pools/a.img"), "x");
  test::write_host_file(on_c("Pools/b.img"), "x");
  EXPECT_FALSE(same_member_path(u"C:\\Pools\\a.img", u"C:\\Pools\\b.img"));
  EXPECT_FALSE(same_member_path(u"C:\\Pools\\a.img", u"C:\\Pools\\missing.img"));
  EXPECT_FALSE(same_member_path(u"C:\\Pools\\missing.img", u"C:\\Pools\\a.img"));
  EXPECT_FALSE(same_member_path(u"C:\\Pools\\missing.img", u"C:\\Pools\\gone.img"));
  EXPECT_FALSE(same_member_path(u"C:\\Pools\\a.img", u"Q:\\Pools\\a.img"));
}

}  // namespace
}  // namespace korven
