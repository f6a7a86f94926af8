#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/member_identity.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

// A folder "c" of the temporary folder, reached as drive C: of a drive table on Linux and by its
// own path on Windows. on_c() gives its host paths, c() the Windows spelling of a path in it.
class MemberIdentityTest : public ::testing::Test {
 protected:
  MemberIdentityTest() {
    std::filesystem::create_directories(fs(on_c("Pools")));
#ifndef _WIN32
    std::filesystem::create_directories(dir_.host_root() + "/dosdevices");
    std::filesystem::create_directory_symlink(dir_.host("c"), dir_.host_root() + "/dosdevices/c:");
#endif
  }
  std::string on_c(const std::string& name) {
    return dir_.host("c/" + name);
  }
  // `rest` starts with a separator.
  std::u16string c(std::u16string_view rest) {
#ifdef _WIN32
    return dir_.win("c") + std::u16string(rest);
#else
    return u"C:" + std::u16string(rest);
#endif
  }
  static std::filesystem::path fs(const std::string& host_path) {
    return std::filesystem::path(reinterpret_cast<const char8_t*>(host_path.c_str()));
  }

  test::TempDir dir_;
};

TEST_F(MemberIdentityTest, SpellingsOfOnePathMatchWhetherOrNotTheFileExists) {
  EXPECT_TRUE(same_member_path(c(u"\\Pools\\A.IMG"), c(u"/pools/a.img")));
  EXPECT_TRUE(same_member_path(c(u"\\Pools\\sub\\..\\.\\a.img"), c(u"\\Pools\\a.img")));
  test::write_host_file(on_c("Pools/a.img"), "x");
  EXPECT_TRUE(same_member_path(c(u"\\Pools\\A.IMG"), c(u"/pools/a.img")));
  EXPECT_EQ(comparable_path(c(u"/pools/A.IMG")), c(u"\\Pools\\a.img"));
  // On a drive that does not exist, the lexical form decides.
  EXPECT_TRUE(same_member_path(u"Q:\\Pools\\A.IMG", u"q:/pools//a.img"));
  EXPECT_EQ(comparable_path(u"q:/pools//a.img"), u"q:\\pools\\a.img");
}

TEST_F(MemberIdentityTest, AliasesOfOneFileMatch) {
  test::write_host_file(on_c("Pools/a.img"), "x");
  test::make_hard_link(on_c("Pools/a.img"), on_c("hard.img"));
  EXPECT_NE(comparable_path(c(u"\\hard.img")), comparable_path(c(u"\\Pools\\a.img")));
  EXPECT_TRUE(same_member_path(c(u"\\hard.img"), c(u"\\Pools\\a.img")));
#ifndef _WIN32
  // Wine makes no symbolic links: CreateSymbolicLinkW answers success and leaves nothing.
  std::filesystem::create_symlink(on_c("Pools/a.img"), on_c("soft.img"));
  EXPECT_TRUE(same_member_path(c(u"\\SOFT.img"), c(u"\\Pools\\a.img")));
  // A folder reached through a link: resolved even though the file below it does not exist.
  std::filesystem::create_directory_symlink(on_c("Pools"), on_c("PoolLink"));
  EXPECT_TRUE(same_member_path(c(u"\\PoolLink\\new.img"), c(u"\\Pools\\NEW.img")));
#endif
}

TEST_F(MemberIdentityTest, DifferentFilesAndMissingPathsDoNotMatch) {
  test::write_host_file(on_c("Pools/a.img"), "x");
  test::write_host_file(on_c("Pools/b.img"), "x");
  EXPECT_FALSE(same_member_path(c(u"\\Pools\\a.img"), c(u"\\Pools\\b.img")));
  EXPECT_FALSE(same_member_path(c(u"\\Pools\\a.img"), c(u"\\Pools\\missing.img")));
  EXPECT_FALSE(same_member_path(c(u"\\Pools\\missing.img"), c(u"\\Pools\\a.img")));
  EXPECT_FALSE(same_member_path(c(u"\\Pools\\missing.img"), c(u"\\Pools\\gone.img")));
  EXPECT_FALSE(same_member_path(c(u"\\Pools\\a.img"), u"Q:\\Pools\\a.img"));
}

}  // namespace
}  // namespace korven
