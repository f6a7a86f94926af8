#include "platform/host_root.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/utf.h"
#include "platform/linux/system_roots.h"
#include "platform/linux/trusted_path.h"
#include "platform/read_only_file.h"
#include "platform/system_directory.h"
#include "platform/win_error.h"
#include "platform/win_system_error.h"
#include "tests/support/shared_group.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

namespace fs = std::filesystem;
using korven::test::TempDir;
using korven::test::write_host_file;

// Sets or unsets one environment variable for the life of the object.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Changes the working directory and goes back to the old one afterwards.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~CwdGuard() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The failure of a mapping: nullopt and the Windows error it left.
uint32_t error_of(std::u16string_view path) {
  set_last_error(kErrorSuccess);
  std::optional<std::string> host = to_host_path(path);
  EXPECT_FALSE(host.has_value()) << *host;
  return last_error();
}

TEST(HostRootTest, HostRootComesFromTheEnvironmentAtEachCall) {
  TempDir tmp;
  EXPECT_EQ(host_root(), tmp.host_root());
  {
    EnvGuard no_root("KORVEN_HOST_ROOT", nullptr);
    EnvGuard home("HOME", "/home/someone");
    EXPECT_EQ(host_root(), "/home/someone/.korven-host");
    // Without HOME the account's home from the password database, never a shared folder.
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    const std::string expected = fs::weakly_canonical(account->pw_dir).string() + "/.korven-host";
    EnvGuard no_home("HOME", nullptr);
    EXPECT_EQ(host_root(), expected);
    EnvGuard empty_home("HOME", "");
    EXPECT_EQ(host_root(), expected);
  }
  EXPECT_EQ(host_root(), tmp.host_root());
}

// Every spelling of one folder is one host root: its real path.
TEST(HostRootTest, HostRootIsTheRealPathOfEverySpelling) {
  TempDir tmp;
  fs::create_directory_symlink(tmp.host_root(), tmp.host("link"));
  // ".." after a link leaves the folder the link leads to, as the system resolves it, not the
  // folder that holds the link.
  fs::create_directories(tmp.host("deep/inner"));
  fs::create_directory_symlink("deep/inner", tmp.host("down"));
  const std::string real = tmp.host_root();
  for (const std::string& spelling :
       {real + "/", tmp.host() + "//host-root", tmp.host() + "/./x/../host-root", tmp.host("link"),
        tmp.host("down/../../host-root")}) {
    EnvGuard root("KORVEN_HOST_ROOT", spelling.c_str());
    EXPECT_EQ(host_root(), real) << spelling;
  }
  // A host root that does not exist yet keeps its missing part as written, normalised.
  EnvGuard root("KORVEN_HOST_ROOT", (tmp.host("link") + "//new/./hr/").c_str());
  EXPECT_EQ(host_root(), real + "/new/hr");
}

// The message of the refusal of the host root, or "" when it is taken.
std::string refusal() {
  try {
    host_root();
    return "";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(HostRootTest, RefusesAHostRootOtherUsersCanChange) {
  TempDir tmp;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* folder;  // made under the temporary folder with `mode`, owned by `owner`
    mode_t mode;
    uid_t owner;  // 0: this user
    const char* host_root;
    const char* refusal;  // nullptr: taken
  } cases[] = {
      {"own", 0755, 0, "own", nullptr},
      // Group write counts as others' write unless the group holds this user alone.
      {"group", 0775, 0, "group", "can be written by its group 65534, which other accounts share"},
      {"private-group", 0775, 0, "private-group", nullptr},
      {"world", 0757, 0, "world", "can be written by other users"},
      {"theirs", 0755, 65534, "theirs", "belongs to another user"},
      {"open", 0777, 0, "open/hr", "which other users can change"},
      // A missing host root is taken only where no one else can make it first: with the sticky
      // bit others cannot move this user's folders, but they can create the one not yet there.
      {"sticky", 01777, 0, "sticky/hr", "where other users can create it first"},
      {"sticky/mine", 0755, 0, "sticky/mine", nullptr},
      {"shut", 0755, 0, "shut/new/hr", nullptr},
      {"their-parent", 0755, 65534, "their-parent/hr", "which other users can change"},
  };
  for (const Case& c : cases) {
    if (c.owner != 0 && !root) continue;  // giving a folder away needs root
    const std::string folder = tmp.host(c.folder);
    const std::string name = c.folder;
    if (name == "group" && !test::shared_group()) continue;
    if (name == "private-group" && !test::own_group_is_private()) continue;
    fs::create_directory(folder);
    if (name == "group") {
      ASSERT_EQ(::chown(folder.c_str(), -1, *test::shared_group()), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(folder.c_str(), c.owner, c.owner), 0);
    }
    EnvGuard env("KORVEN_HOST_ROOT", tmp.host(c.host_root).c_str());
    const std::string message = refusal();
    if (c.refusal == nullptr) {
      EXPECT_EQ(message, "") << c.host_root;
    } else {
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.host_root << ": " << message;
      EXPECT_NE(message.find(fs::canonical(folder).string()), std::string::npos) << message;
      // A refused host root maps no path either.
      EXPECT_THROW(to_host_path(u"Z:\\x"), std::runtime_error) << c.host_root;
    }
  }
}

// A link on the way to the host root is followed only when this user or root owns it: whoever
// owns it could point it at another host root between two calls, or at "/". The path is judged
// as configured, link by link, not by where the links led when it was resolved.
TEST(HostRootTest, ALinkOnTheWayIsFollowedOnlyWhenTheUserOrRootOwnsIt) {
  TempDir tmp;
  const std::string base = fs::canonical(tmp.host()).string();
  for (const char* name : {"hA", "hB"}) {
    fs::create_directories(base + "/" + name + "/dosdevices");
    fs::create_directory(base + "/" + name + "/c");
    fs::create_symlink("../c", base + "/" + name + "/dosdevices/c:");
  }
  // A folder anyone may add to, whose sticky bit keeps them from replacing others' entries.
  const std::string shared = base + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string link = shared + "/link";
  fs::create_symlink(base + "/hA", link);
  fs::create_symlink("../hB", shared + "/relative");
  {
    EnvGuard env("KORVEN_HOST_ROOT", link.c_str());
    EXPECT_EQ(to_host_path(u"C:\\pool.img"), base + "/hA/c/pool.img");
    EXPECT_EQ(host_root(), base + "/hA");
    EnvGuard relative("KORVEN_HOST_ROOT", (shared + "/relative").c_str());
    EXPECT_EQ(to_host_path(u"C:\\pool.img"), base + "/hB/c/pool.img");
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a link of another user";
  const std::string theirs = base + "/hA/theirs";
  fs::create_symlink(base + "/hB", theirs);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(theirs.c_str(), 65534, 65534), 0);
  struct Case {
    std::string variable;  // KORVEN_HOST_ROOT, or HOME
    std::string value;
    std::string link;  // the link to be named
  } cases[] = {
      {"KORVEN_HOST_ROOT", link, link},
      {"HOME", link, link},
      // Further down, behind a link the user owns.
      {"KORVEN_HOST_ROOT", shared + "/relative/../hA/theirs", theirs},
  };
  for (const Case& c : cases) {
    EnvGuard root("KORVEN_HOST_ROOT", nullptr);
    EnvGuard env(c.variable.c_str(), c.value.c_str());
    const std::string message = refusal();
    EXPECT_NE(message.find(" leads through the link " + c.link +
                           ", which other users can change: it belongs to another user (uid "
                           "65534)"),
              std::string::npos)
        << message;
    EXPECT_TRUE(message.starts_with("host root ")) << message;
    EXPECT_THROW(to_host_path(u"C:\\pool.img"), std::runtime_error);
  }
}

// The folders of the host root that stand for the system's own (the system directory, whose
// programs the module starts, and the device, mount and configuration trees) are held to the
// host root's rule: one that others could change is refused, naming it.
TEST(HostRootTest, SystemFoldersOthersCouldChangeAreRefused) {
  auto system_directory_text = [] {
    std::u16string buffer(1024, u'\0');
    buffer.resize(system_directory(buffer.data(), buffer.size()));
    return buffer;
  };
  struct Case {
    const char* made;  // made in the host root, the first part with `mode`
    mode_t mode;
    std::string (*lookup)();
    const char* refusal;   // nullptr: taken
    const char* at_fault;  // the folder named, with what follows its name
  } cases[] = {
      {"Windows/System32", 0777, nullptr, "which other users can change", "Windows,"},
      {"Windows", 01777, nullptr, "where other users can create it first", "Windows,"},
      {"Windows/System32", 01777, nullptr, nullptr, nullptr},
      {"Windows/System32", 0755, nullptr, nullptr, nullptr},
      {"sys", 0777, sys_root, "can be written by other users", "sys "},
      {"dev", 0775, dev_root, "can be written by its group", "dev "},
      {"etc", 01777, etc_root, "can be written by other users", "etc "},
      {"run", 0757, run_root, "can be written by other users", "run "},
      {"proc", 0755, proc_root, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string hr = fs::canonical(tmp.host_root()).string();
    fs::create_directories(hr + "/" + c.made);
    const std::string first =
        hr + "/" + std::string(c.made).substr(0, std::string(c.made).find('/'));
    const bool group_only = (c.mode & (S_IWGRP | S_IWOTH)) == S_IWGRP;
    if (group_only) {
      if (!test::shared_group()) continue;
      ASSERT_EQ(::chown(first.c_str(), -1, *test::shared_group()), 0);
    }
    ASSERT_EQ(::chmod(first.c_str(), c.mode), 0);
    if (c.refusal == nullptr) {
      if (c.lookup != nullptr) {
        EXPECT_EQ(c.lookup(), hr + "/" + c.made);
      } else {
        EXPECT_EQ(system_directory_text(), test::z_path(hr + "/Windows/System32"));
      }
      continue;
    }
    try {
      if (c.lookup != nullptr) {
        ADD_FAILURE() << c.made << ": taken as " << c.lookup();
      } else {
        system_directory_text();
        ADD_FAILURE() << c.made << ": taken";
      }
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("system folder " + hr + "/")) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.made << ": " << message;
      EXPECT_NE(message.find(hr + "/" + c.at_fault), std::string::npos) << message;
    }
  }
  // A link there leads on when it passes the same rule; its folder is answered.
  TempDir tmp;
  fs::create_directory(tmp.host("devices"));
  fs::create_symlink(tmp.host("devices"), tmp.host_root() + "/dev");
  EXPECT_EQ(dev_root(), fs::canonical(tmp.host("devices")).string());
  EXPECT_EQ(sys_root(), "/sys");
}

// A missing host root that passed the check is made as this user's own, and whatever turned up
// at its place meanwhile is checked before it is used.
TEST(HostRootTest, AMissingHostRootIsMadeAsTheUsersOwn) {
  TempDir tmp;
  const std::string hr = tmp.host("shut/new/hr");
  fs::create_directory(tmp.host("shut"));
  ASSERT_EQ(::chmod(tmp.host("shut").c_str(), 0755), 0);
  {
    HostRootFolder checked = checked_host_root(hr);
    EXPECT_EQ(checked.fd(), -1);
    const int made = checked.create();
    ASSERT_GE(made, 0) << last_error();
    EXPECT_EQ(checked.fd(), made);
    struct stat st;
    ASSERT_EQ(::stat(hr.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::fstat(made, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a folder of another user";
  fs::remove(hr);
  HostRootFolder checked = checked_host_root(hr);
  fs::create_directory(hr);
  ASSERT_EQ(::chown(hr.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(hr.c_str(), 0700), 0);
  set_last_error(kErrorSuccess);
  EXPECT_EQ(checked.create(), -1);
  EXPECT_EQ(last_error(), kErrorAccessDenied);
}

// Without HOME, an account the password database does not know has no host root at all.
TEST(HostRootTest, WithoutHomeAndAccountThereIsNoHostRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a user without an account";
  const uid_t stranger = 54321;
  if (::getpwuid(stranger) != nullptr) GTEST_SKIP() << "uid " << stranger << " has an account";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("KORVEN_HOST_ROOT");
    ::unsetenv("HOME");
    if (::setgid(stranger) != 0 || ::setuid(stranger) != 0) ::_exit(10);
    const std::string message = refusal();
    ::_exit(message.starts_with("no host root:") ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(HostRootTest, WithoutDriveTableZIsTheHostRoot) {
  TempDir tmp;
  write_host_file(tmp.host("f.img"), "x");
  EXPECT_EQ(to_host_path(u"Z:\\"), "/");
  EXPECT_EQ(to_host_path(u"z:/"), "/");
  EXPECT_EQ(to_host_path(tmp.win("f.img")), tmp.host("f.img"));
  EXPECT_EQ(to_windows_path("/"), u"Z:\\");
  EXPECT_EQ(to_windows_path(tmp.host("f.img")), tmp.win("f.img"));
  EXPECT_EQ(to_windows_path(tmp.host() + "//a/./b/../c"), tmp.win("a\\c"));
  EXPECT_TRUE(drive_in_use(u'Z'));
  EXPECT_TRUE(drive_in_use(u'z'));
  EXPECT_FALSE(drive_in_use(u'C'));
  EXPECT_EQ(error_of(u"C:\\x"), kErrorPathNotFound);
}

class DriveTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.host_root() + "/dosdevices");
    fs::create_directory(tmp_.host("c-drive"));
    // Expected host paths are spelled through the resolved folder, as the table resolves links.
    c_ = fs::canonical(tmp_.host("c-drive")).string();
    add_drive("c:", c_);
  }

  void add_drive(const std::string& entry, const std::string& target) {
    fs::create_symlink(target, tmp_.host_root() + "/dosdevices/" + entry);
  }

  TempDir tmp_;
  std::string c_;
};

TEST_F(DriveTableTest, MapsBothWaysThroughTheTable) {
  EXPECT_EQ(to_host_path(u"C:\\"), c_);
  EXPECT_EQ(to_host_path(u"C:\\pools\\a.img"), c_ + "/pools/a.img");
  EXPECT_EQ(to_host_path(u"c:/pools//x/../a.img"), c_ + "/pools/a.img");
  EXPECT_EQ(to_host_path(u"\\\\?\\C:\\pools\\a.img"), c_ + "/pools/a.img");
  // A final "." is resolved as the system resolves it: the file before it, not its folder form.
  EXPECT_EQ(to_host_path(u"C:\\pools\\a.img\\."), c_ + "/pools/a.img");
  EXPECT_EQ(to_host_path(u"C:\\pools\\.\\"), c_ + "/pools/");
  EXPECT_EQ(to_windows_path(c_), u"C:\\");
  EXPECT_EQ(to_windows_path(c_ + "/pools/a.img"), u"C:\\pools\\a.img");

  // With a table, Z: is only what the table says, and uncovered host paths have no name.
  EXPECT_EQ(error_of(u"Z:\\"), kErrorPathNotFound);
  EXPECT_EQ(error_of(u"D:\\a.img"), kErrorPathNotFound);
  set_last_error(kErrorSuccess);
  EXPECT_EQ(to_windows_path("/"), std::nullopt);
  EXPECT_EQ(last_error(), kErrorPathNotFound);
}

// Lookups read the drive table of the host root that was checked: a folder put at its path
// afterwards, with a table of its own, answers none of them.
TEST_F(DriveTableTest, LookupsGoThroughTheHostRootThatWasChecked) {
  fs::create_directory(tmp_.host("relative-c"));
  fs::create_symlink("../../relative-c", tmp_.host_root() + "/dosdevices/r:");
  const HostRootFolder checked = open_host_root();
  fs::rename(tmp_.host_root(), tmp_.host("checked"));
  fs::create_directories(tmp_.host_root() + "/dosdevices");
  fs::create_directory(tmp_.host("theirs"));
  add_drive("c:", tmp_.host("theirs"));
  add_drive("r:", tmp_.host("theirs"));
  EXPECT_EQ(drive_folder(checked, u'C'), c_);
  EXPECT_EQ(drive_folder(checked, u'r'), fs::canonical(tmp_.host("relative-c")).string());
  EXPECT_EQ(drive_folder(checked, u'Z'), std::nullopt);
  EXPECT_EQ(checked.path(), tmp_.host_root());
  // A later call checks, and then reads, what is there now.
  EXPECT_EQ(to_host_path(u"C:\\x"), fs::canonical(tmp_.host("theirs")).string() + "/x");
}

TEST_F(DriveTableTest, LongestTargetWinsAndEntriesMatchIgnoringCase) {
  fs::create_directories(c_ + "/sub/deeper");
  add_drive("D:", c_ + "/sub");
  EXPECT_EQ(to_host_path(u"d:\\x"), c_ + "/sub/x");
  EXPECT_EQ(to_windows_path(c_ + "/sub/deeper"), u"D:\\deeper");
  EXPECT_EQ(to_windows_path(c_ + "/subway"), u"C:\\subway");
}

TEST_F(DriveTableTest, ComponentsMatchIgnoringCaseAndNewNamesStayAsWritten) {
  fs::create_directories(c_ + "/Pools");
  write_host_file(c_ + "/Pools/Member.IMG", "x");
  write_host_file(c_ + "/Pools/\xC3\x84rger.img", "x");  // "Ärger.img"
  EXPECT_EQ(to_host_path(u"C:\\POOLS\\member.img"), c_ + "/Pools/Member.IMG");
  EXPECT_EQ(to_host_path(u"C:\\pools\\\u00E4RGER.IMG"), c_ + "/Pools/\xC3\x84rger.img");
  EXPECT_EQ(to_host_path(u"C:\\pools\\New.img"), c_ + "/Pools/New.img");
  EXPECT_EQ(to_host_path(u"C:\\Missing\\Sub\\pools"), c_ + "/Missing/Sub/pools");
}

// NTFS holds one name of each spelling ignoring case; a host folder may hold several, and in a
// shared folder another user may add one that sorts before the user's own. The exact name is
// reached whoever made it; a spelling that matches several and none exactly reaches none of them.
TEST_F(DriveTableTest, ASpellingOfSeveralEntriesIsRefusedAndAnExactNameWins) {
  const struct {
    const char* entries;  // host entries made in the case's folder; a trailing '/' for a folder
    const char16_t* name;
    const char* reached;  // nullptr: refused
  } cases[] = {
      {"uacase0.kvn", u"Uacase0.kvn", "uacase0.kvn"},
      {"pools/", u"POOLS\\m.img", "pools/m.img"},
      {"uacase0.kvn UACASE0.kvn", u"Uacase0.kvn", nullptr},
      {"pools/ Pools/", u"POOLS\\", nullptr},
      {"pools/ Pools/", u"POOLS\\m.img", nullptr},
      {"pools/ POOLS", u"pOOLS\\m.img", nullptr},
      {"pools/ Pools/ POOLS/", u"PoolS", nullptr},
      {"uacase0.kvn UACASE0.kvn", u"uacase0.kvn", "uacase0.kvn"},
      {"uacase0.kvn UACASE0.kvn", u"UACASE0.kvn", "UACASE0.kvn"},
      {"pools/ POOLS/", u"pools\\m.img", "pools/m.img"},
      {"pools/ POOLS/", u"POOLS\\M.IMG", "POOLS/M.IMG"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.entries) + " <- " + utf16_to_utf8(c.name));
    const std::string dir = "case" + std::to_string(n++);
    fs::create_directory(c_ + "/" + dir);
    std::istringstream entries(c.entries);
    for (std::string entry; entries >> entry;) {
      if (entry.back() == '/') {
        fs::create_directory(c_ + "/" + dir + "/" + entry);
      } else {
        write_host_file(c_ + "/" + dir + "/" + entry, "x");
      }
    }
    const std::u16string path = u"C:\\" + utf8_to_utf16(dir) + u"\\" + c.name;
    if (c.reached != nullptr) {
      EXPECT_EQ(to_host_path(path), c_ + "/" + dir + "/" + c.reached);
    } else {
      EXPECT_EQ(error_of(path), kErrorInvalidName);
    }
  }
}

TEST_F(DriveTableTest, RefusesWhatCannotNameAHostFile) {
  EXPECT_EQ(error_of(u""), kErrorPathNotFound);
  EXPECT_EQ(error_of(u"\\\\server\\share\\a.img"), kErrorBadNetpath);
  EXPECT_EQ(error_of(u"\\\\?\\UNC\\server\\share\\a.img"), kErrorBadNetpath);
  EXPECT_EQ(error_of(u"\\\\.\\PhysicalDrive0"), kErrorInvalidName);  // a device form: no file
  EXPECT_EQ(error_of(u"\\\\?\\Volume{0d5e}\\a.img"), kErrorBadNetpath);
  EXPECT_EQ(error_of(std::u16string(u"C:\\a") + u'\xD800' + u".img"), kErrorInvalidName);
  EXPECT_EQ(error_of(std::u16string(u"C:\\a\0b.img", 10)), kErrorInvalidName);
  EXPECT_EQ(error_of(u"C:\\a\tb.img"), kErrorInvalidName);
  EXPECT_EQ(error_of(u"C:\\a?.img"), kErrorInvalidName);
  EXPECT_EQ(error_of(u"C:\\a.img:stream"), kErrorInvalidName);
}

TEST_F(DriveTableTest, DriveInUse) {
  write_host_file(tmp_.host("plain-file"), "x");
  add_drive("f:", tmp_.host("gone"));
  add_drive("g:", tmp_.host("plain-file"));
  EXPECT_TRUE(drive_in_use(u'C'));
  EXPECT_TRUE(drive_in_use(u'c'));
  EXPECT_FALSE(drive_in_use(u'F'));  // dangling link
  EXPECT_FALSE(drive_in_use(u'G'));  // not a folder
  EXPECT_FALSE(drive_in_use(u'H'));  // no entry
  EXPECT_FALSE(drive_in_use(u'1'));
  EXPECT_EQ(error_of(u"F:\\x"), kErrorPathNotFound);
}

// Whoever could add or replace entries of the drive table would choose where every drive leads:
// a table folder others could change is refused, naming it, as a host root would be.
TEST_F(DriveTableTest, ATableOthersCouldChangeIsRefused) {
  const std::string table = fs::canonical(tmp_.host_root()).string() + "/dosdevices";
  const std::string shared = fs::canonical(tmp_.host()).string() + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    void (*make)(const std::string& table, const std::string& shared);
    const char* refusal;
    bool names_shared;  // the folder at fault is the shared one, not the table's place
  } cases[] = {
      {"open to all", false,
       [](const std::string& t, const std::string&) { fs::permissions(t, fs::perms::all); },
       "can be written by other users", false},
      {"sticky", false,
       [](const std::string& t, const std::string&) { ASSERT_EQ(::chmod(t.c_str(), 01777), 0); },
       "can be written by other users", false},
      {"a link to a shared folder", false,
       [](const std::string& t, const std::string& sh) {
         fs::rename(t, t + ".old");
         fs::create_symlink(sh, t);
       },
       "can be written by other users", true},
      {"another user's", true,
       [](const std::string& t, const std::string&) {
         ASSERT_EQ(::chown(t.c_str(), 65534, 65534), 0);
       },
       "belongs to another user", false},
      {"a link another user owns", true,
       [](const std::string& t, const std::string&) {
         fs::rename(t, t + ".old");
         fs::create_directory_symlink(t + ".old", t);
         ASSERT_EQ(::lchown(t.c_str(), 65534, 65534), 0);
       },
       ", which other users can change: it belongs to another user", false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;  // giving a folder away needs root
    c.make(table, shared);
    try {
      to_host_path(u"C:\\pool.img");
      ADD_FAILURE() << c.what << ": taken";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_TRUE(message.starts_with("drive table ")) << c.what << ": " << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << c.what << ": " << message;
      EXPECT_NE(message.find(c.names_shared ? shared : table), std::string::npos) << message;
    }
    EXPECT_THROW(drive_in_use(u'C'), std::runtime_error) << c.what;
    // Put the table back as it was.
    if (fs::is_symlink(table)) {
      fs::remove(table);
      fs::rename(table + ".old", table);
    }
    ASSERT_EQ(::chown(table.c_str(), ::geteuid(), ::getegid()), 0);
    ASSERT_EQ(::chmod(table.c_str(), 0755), 0);
    EXPECT_EQ(to_host_path(u"C:\\pool.img"), c_ + "/pool.img") << c.what;
  }
}

// Of the two spellings of an entry, the one that leads to a folder counts; an entry another user
// made is no drive, wherever it leads, and is refused as such.
TEST_F(DriveTableTest, OnlyEntriesOfTheUserOrRootThatLeadSomewhereAreDrives) {
  fs::create_directory(c_ + "/d");
  add_drive("d:", tmp_.host("gone"));
  add_drive("D:", c_ + "/d");
  EXPECT_EQ(to_host_path(u"D:\\x"), c_ + "/d/x");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave an entry of another user";
  const std::string entry = tmp_.host_root() + "/dosdevices/c:";
  ASSERT_EQ(::lchown(entry.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(drive_in_use(u'C'));
  EXPECT_EQ(error_of(u"C:\\pool.img"), kErrorAccessDenied);
  EXPECT_EQ(to_windows_path(c_ + "/x"), std::nullopt);
  // The other spelling, the user's own, still names the drive.
  add_drive("C:", c_);
  EXPECT_EQ(to_host_path(u"C:\\pool.img"), c_ + "/pool.img");
}

// Whoever could change a link or a folder on the way to a drive could send its files anywhere,
// and at any time: such an entry is no drive. A sticky folder of root keeps others from moving
// what they do not own, so a drive may lie in one, or be one.
TEST_F(DriveTableTest, ADriveLeadsOnlyThroughWhatNoOtherUserCanChange) {
  const std::string host = fs::canonical(tmp_.host()).string();
  const std::string open_to_group = host + "/open-to-group";
  fs::create_directory(open_to_group);
  ASSERT_EQ(::chmod(open_to_group.c_str(), 0775), 0);
  if (test::shared_group()) {
    ASSERT_EQ(::chown(open_to_group.c_str(), -1, *test::shared_group()), 0);
  } else {
    ASSERT_EQ(::chmod(open_to_group.c_str(), 0777), 0);
  }
  fs::create_directory(open_to_group + "/inner");
  const std::string sticky = host + "/sticky";
  fs::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  fs::create_directory(sticky + "/mine");
  add_drive("g:", open_to_group);
  add_drive("h:", open_to_group + "/inner");
  add_drive("s:", sticky);
  add_drive("t:", sticky + "/mine");
  EXPECT_FALSE(drive_in_use(u'G'));
  EXPECT_EQ(error_of(u"G:\\pool.img"), kErrorAccessDenied);
  EXPECT_FALSE(drive_in_use(u'H'));
  EXPECT_EQ(to_windows_path(open_to_group + "/inner/x"), std::nullopt);
  // The refusal names the entry and the rule its target failed; an entry that leads nowhere
  // has none.
  {
    const HostRootFolder table = checked_folder_in(open_host_root(), "dosdevices", "drive table");
    std::string refusal;
    EXPECT_EQ(checked_entry_target(table, "g:", refusal), std::nullopt);
    EXPECT_TRUE(refusal.starts_with("drive g: leads to " + open_to_group +
                                    ", which other users "
                                    "can change: it can be written by "))
        << refusal;
    add_drive("n:", host + "/nowhere");
    EXPECT_EQ(checked_entry_target(table, "n:", refusal), std::nullopt);
    EXPECT_EQ(refusal, "");
  }
  EXPECT_EQ(to_host_path(u"S:\\pool.img"), sticky + "/pool.img");
  EXPECT_EQ(to_host_path(u"T:\\pool.img"), sticky + "/mine/pool.img");
  EXPECT_EQ(to_host_path(u"C:\\pool.img"), c_ + "/pool.img");
  const std::string temp = fs::canonical(fs::temp_directory_path()).string();
  struct stat st;
  if (::stat(temp.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0) {
    add_drive("u:", temp);
    EXPECT_EQ(to_host_path(u"U:\\x"), temp + "/x");
  }

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave folders and links of another user";
  // A folder of another user, reached by the user's own entry, then swapped for a link to /etc.
  const std::string other = host + "/other";
  fs::create_directories(other + "/y");
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown((other + "/y").c_str(), 65534, 65534), 0);
  add_drive("e:", other + "/y");
  add_drive("o:", other);
  EXPECT_FALSE(drive_in_use(u'E'));
  EXPECT_EQ(error_of(u"E:\\passwd"), kErrorAccessDenied);
  EXPECT_FALSE(drive_in_use(u'O'));  // the target itself is another user's
  fs::rename(other + "/y", other + "/y.old");
  fs::create_directory_symlink("/etc", other + "/y");
  EXPECT_EQ(error_of(u"E:\\passwd"), kErrorAccessDenied);
  // A link of another user on the way, pointed elsewhere after the entry was made.
  const std::string link = host + "/lnk";
  fs::create_directory_symlink(c_, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  add_drive("d:", link);
  EXPECT_FALSE(drive_in_use(u'D'));
  EXPECT_EQ(error_of(u"D:\\x"), kErrorAccessDenied);
  // The same folders, given back to the user, are drives again.
  ASSERT_EQ(::lchown(link.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_EQ(to_host_path(u"D:\\x"), c_ + "/x");
  ASSERT_EQ(::chown(other.c_str(), ::geteuid(), ::getegid()), 0);
  EXPECT_EQ(to_host_path(u"O:\\x"), other + "/x");
}

TEST_F(DriveTableTest, CurrentDirectoryFollowsTheHostWorkingDirectory) {
  fs::create_directories(c_ + "/Pools");
  fs::create_directories(tmp_.host("d-drive"));
  add_drive("d:", tmp_.host("d-drive"));
  const std::string d = fs::canonical(tmp_.host("d-drive")).string();
  write_host_file(c_ + "/Pools/Member.IMG", "x");
  {
    CwdGuard cwd(c_ + "/Pools");
    EXPECT_EQ(current_directory(), u"C:\\Pools");
    EXPECT_EQ(absolute_normal(u"a\\..\\b.img"), u"C:\\Pools\\b.img");
    EXPECT_EQ(absolute_normal(u"c:x"), u"C:\\Pools\\x");
    EXPECT_EQ(to_host_path(u"member.img"), c_ + "/Pools/Member.IMG");
    EXPECT_EQ(to_host_path(u"..\\x"), c_ + "/x");
    EXPECT_EQ(to_host_path(u"\\x"), c_ + "/x");
    EXPECT_EQ(to_host_path(u"c:y"), c_ + "/Pools/y");
    EXPECT_EQ(to_host_path(u"D:y"), d + "/y");
  }
  {
    // A working directory outside every drive leaves relative paths nothing to stand on.
    CwdGuard cwd(tmp_.host());
    EXPECT_EQ(current_directory(), u"");
    EXPECT_EQ(error_of(u"x.img"), kErrorPathNotFound);
    EXPECT_EQ(to_host_path(u"C:\\x"), c_ + "/x");
  }
}

// A drive whose target others may change answers as refused, not as missing, and the reason,
// naming the entry and the rule, reaches whoever reports the failure: a team folder of a shared
// group (setgid, as such folders are made) as much as a folder open to all.
TEST_F(DriveTableTest, ARefusedDriveIsAccessDeniedWithItsReason) {
  struct Case {
    const char* entry;
    mode_t mode;
    bool shared_group;
    const char* rule;
  };
  const Case cases[] = {
      {"q:", 0777, false, "can be written by other users"},
      {"r:", 02775, true, "can be written by its group 65534, which other accounts share"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    if (c.shared_group && !test::shared_group()) continue;
    const std::string target = fs::canonical(tmp_.host()).string() + "/team-" + c.entry;
    fs::create_directory(target);
    if (c.shared_group) {
      ASSERT_EQ(::chown(target.c_str(), -1, *test::shared_group()), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    add_drive(c.entry, target);
    const std::u16string path =
        std::u16string{static_cast<char16_t>(c.entry[0] - 'a' + 'A')} + u":\\pool.json";
    const std::string reason = "drive " + std::string(c.entry) + " leads to " + target +
                               ", which other users can change: it " + c.rule;
    EXPECT_EQ(error_of(path), kErrorAccessDenied);
    EXPECT_EQ(last_error_detail(), reason);
    // A file open fails the same way, and the message made of its failure names the reason.
    EXPECT_FALSE(ReadOnlyFile::open(path).valid());
    EXPECT_EQ(last_error(), kErrorAccessDenied);
    try {
      throw_last_error("cannot open the config");
    } catch (const std::system_error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot open the config: " + reason + ": Access is denied.");
    }
    // The detail belongs to that failure only.
    set_last_error(kErrorFileNotFound);
    EXPECT_EQ(last_error_detail(), "");
  }
}

}  // namespace
}  // namespace korven::platform
