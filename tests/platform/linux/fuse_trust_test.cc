#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/linux/event_folder.h"
#include "platform/linux/trusted_path.h"
#include "platform/linux/unique_fd.h"
#include "tests/support/fuse_tree.h"
#include "tests/support/temp_dir.h"

namespace korven::platform {
namespace {

namespace fs = std::filesystem;
using test::FuseTree;
using test::TempDir;

constexpr uid_t kOther = 65534;

// What a check answers: its refusal, or nullopt when it takes the object.
std::optional<std::string> refusal_of(const std::function<void()>& check) {
  try {
    check();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return std::nullopt;
}

// Every object the module relies on, put on a FUSE file system that another user serves (a
// server may claim root's ownership and any mode for all it serves), is refused with a reason
// naming the mount's server, however the way reaches it; the same tree served by root is taken.
TEST(FuseTrust, WhatAnotherUserServesIsRefusedWhereverItLies) {
  struct Case {
    const char* name;
    uid_t server;
    // The check, given the mount point and a folder of the test outside it; throws when it
    // refuses.
    std::function<void(const std::string& mount, const std::string& dir)> check;
    bool refused;
  } cases[] = {
      {"host root", kOther, [](auto& m, auto&) { checked_host_root(m); }, true},
      {"host root served by root", 0, [](auto& m, auto&) { checked_host_root(m); }, false},
      {"host root inside", kOther, [](auto& m, auto&) { checked_host_root(m + "/hr"); }, true},
      {"host root through a link", kOther,
       [](auto& m, auto& d) {
         fs::create_directory_symlink(m + "/hr", d + "/link");
         checked_host_root(d + "/link");
       },
       true},
      {"drive target", kOther,
       [](auto& m, auto& d) {
         fs::create_directories(d + "/root/dosdevices");
         fs::create_directory_symlink(m + "/hr", d + "/root/dosdevices/c:");
         const HostRootFolder root = checked_host_root(d + "/root");
         std::string refusal;
         if (!checked_entry_target(checked_folder_in(root, "dosdevices", "drive table"),
                                   "c:", refusal)) {
           throw std::runtime_error(refusal.empty() ? "no drive, no reason" : refusal);
         }
       },
       true},
      {"system folder", kOther,
       [](auto& m, auto& d) {
         fs::create_directories(d + "/root/Windows");
         fs::create_directory_symlink(m + "/hr", d + "/root/Windows/System32");
         checked_folder_in(checked_host_root(d + "/root"), "Windows/System32", "system folder");
       },
       true},
      {"program's folder", kOther,
       [](auto& m, auto&) {
         if (auto why = program_refusal(m + "/bin/korvenctl.exe")) throw std::runtime_error(*why);
       },
       true},
      {"program served by root", 0,
       [](auto& m, auto&) {
         if (auto why = program_refusal(m + "/bin/korvenctl.exe")) throw std::runtime_error(*why);
       },
       false},
      {"program as a link", kOther,
       [](auto& m, auto& d) {
         fs::create_symlink(m + "/bin/korvenctl.exe", d + "/powershell.exe");
         if (auto why = program_refusal(d + "/powershell.exe")) throw std::runtime_error(*why);
       },
       true},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const std::string dir = fs::canonical(tmp.host()).string();
    const std::string mount = dir + "/served";
    fs::create_directory(mount);
    FuseTree tree(mount, c.server,
                  {{"hr", 'd', 0755, 0, ""},
                   {"hr/dosdevices", 'd', 0755, 0, ""},
                   {"bin", 'd', 0755, 0, ""},
                   {"bin/korvenctl.exe", 'f', 0755, 0, ""}});
    if (!tree.unavailable().empty()) GTEST_SKIP() << tree.unavailable();
    const std::optional<std::string> refusal = refusal_of([&] { c.check(mount, dir); });
    if (!c.refused) {
      EXPECT_EQ(refusal, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(refusal) << c.name << ": taken";
    EXPECT_NE(refusal->find("lies on a FUSE file system served by user 65534"), std::string::npos)
        << c.name << ": " << *refusal;
  }
}

// The mount table is read as the system writes it: a mount point with a space in its name
// (written "\040"), a FUSE mount inside one root serves, and a FUSE folder bound onto an
// ordinary path all name their server.
TEST(FuseTrust, TheServerIsFoundHoweverTheMountIsWritten) {
  TempDir tmp;
  const std::string dir = fs::canonical(tmp.host()).string();
  const std::string spaced = dir + "/with space - here";
  fs::create_directory(spaced);
  FuseTree outer(spaced, 0, {{"inner", 'd', 0755, 0, ""}, {"hr", 'd', 0755, 0, ""}});
  if (!outer.unavailable().empty()) GTEST_SKIP() << outer.unavailable();
  EXPECT_EQ(refusal_of([&] { checked_host_root(spaced + "/hr"); }), std::nullopt)
      << "a mount root serves is taken";
  FuseTree inner(spaced + "/inner", kOther, {{"hr", 'd', 0755, 0, ""}});
  ASSERT_EQ(inner.unavailable(), "");
  fs::create_directory(dir + "/bound");
  ASSERT_EQ(
      ::mount((spaced + "/inner/hr").c_str(), (dir + "/bound").c_str(), nullptr, MS_BIND, nullptr),
      0);
  for (const std::string& path : {spaced + "/inner/hr", dir + "/bound"}) {
    const std::optional<std::string> refusal = refusal_of([&] { checked_host_root(path); });
    ASSERT_TRUE(refusal) << path << ": taken";
    EXPECT_NE(refusal->find("lies on a FUSE file system served by user 65534"), std::string::npos)
        << *refusal;
  }
  ::umount2((dir + "/bound").c_str(), MNT_DETACH);
}

// A runtime folder on a FUSE file system another user serves is no runtime folder: the events
// folder is never opened there, even when the server claims it is root's alone.
TEST(FuseTrust, NoEventsFolderOnAFolderAnotherUserServes) {
  TempDir tmp;
  const std::string dir = fs::canonical(tmp.host()).string();
  const std::string mount = dir + "/served";
  fs::create_directory(mount);
  FuseTree tree(mount, kOther,
                {{"run", 'd', 0700, 0, ""}, {"run/korven-events", 'd', 0700, 0, ""}});
  if (!tree.unavailable().empty()) GTEST_SKIP() << tree.unavailable();
  struct stat served;
  ASSERT_EQ(::stat((mount + "/run").c_str(), &served), 0);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", (mount + "/run").c_str(), 1);
  const UniqueFd events(detail::open_event_folder(false));
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  struct stat st;
  if (events.valid()) {
    ASSERT_EQ(::fstat(events.get(), &st), 0);
    EXPECT_NE(st.st_dev, served.st_dev) << "events folder opened on the served file system";
  }
}

}  // namespace
}  // namespace korven::platform
