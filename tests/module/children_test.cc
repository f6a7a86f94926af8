// The module's child processes as a host program sees them: a copy of the module in a folder of
// its own, with the fake sibling programs and the process watcher beside it, loaded and unloaded
// at run time.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/module/loaded_module.h"
#include "tests/support/no_pidfd.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace korven::test::exports;

// The number of threads of this process.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// Whether process `pid` still runs (a zombie has ended).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
         text[close + 2] != 'X';
}

// Makes the process ignore SIGCHLD, as many host programs do, until the object goes.
class IgnoredSigchld {
 public:
  IgnoredSigchld() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~IgnoredSigchld() { sigaction(SIGCHLD, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

class ModuleChildren : public korven::test::LoadedModule {
 protected:
  void SetUp() override {
    module_ = place_module(dir_.host("module"));
    std::filesystem::create_directories(dir_.host_root() + "/dosdevices");
    std::filesystem::create_directory_symlink("/", dir_.host_root() + "/dosdevices/z:");
    load(module_);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    LoadedModule::TearDown();
    unsetenv("KORVEN_FAKE_KORVENCTL");
    unsetenv("KORVEN_FAKE_KORVEN_MOUNT");
    unsetenv("KORVEN_FAKE_TEST_PROGRAM");
    if (mount_program_ > 0) ::kill(mount_program_, SIGKILL);
  }

  // Puts a copy of the module in `folder`, with the fake sibling programs and the watcher beside
  // it; returns the copy's path.
  static std::string place_module(const std::string& folder) {
    std::filesystem::create_directories(folder);
    const std::string module = folder + "/korven-gui-native.so";
    std::filesystem::copy_file(KORVEN_MODULE, module);
    for (const char* name : {"korvenctl.exe", "korven-mount.exe"}) {
      std::filesystem::create_symlink(KORVEN_FAKE_SIBLING, folder + "/" + name);
    }
    std::filesystem::create_symlink(KORVEN_WATCH, folder + "/korven-watch");
    return module;
  }

  std::pair<int32_t, std::string> discover(const std::u16string& config) {
    return call([&](char** out) {
      return symbol<PathOnly>("korven_bridge_discover_config")(config.c_str(), out);
    });
  }

  // A plain one-member pool and its config on drive X:.
  std::u16string plain_pool_config() {
    const std::u16string member = dir_.win("a.img");
    const char16_t* members[] = {member.c_str()};
    const uint64_t sizes[] = {384ull << 20};
    EXPECT_EQ(call([&](char** out) {
                return symbol<Format>("korven_bridge_format_v6")(members, sizes, 1, nullptr, 0,
                                                                 out);
              }).first,
              0);
    const std::u16string config = dir_.win("pool.json");
    EXPECT_EQ(call([&](char** out) {
                return symbol<Save>("korven_bridge_save_config")(config.c_str(), u'X', members, 1,
                                                                 0, out);
              }).first,
              0);
    return config;
  }

  korven::test::TempDir dir_;
  std::string module_;
  pid_t mount_program_ = 0;
};

TEST_F(ModuleChildren, ToolExitCodesAreRealWhenTheHostIgnoresSigchld) {
  IgnoredSigchld ignored;
  const std::u16string config = dir_.win("pool.json");
  const std::pair<const char*, std::string> cases[] = {
      {"out:checked\nexit:0", "{\"exitCode\":0,\"output\":\"checked\"}"},
      {"exit:3", "{\"exitCode\":3,\"output\":\"\"}"},
      {"crash", "{\"exitCode\":3221225477,\"output\":\"\"}"},
  };
  for (const auto& [script, document] : cases) {
    setenv("KORVEN_FAKE_KORVENCTL", script, 1);
    EXPECT_EQ(discover(config), std::make_pair(0, document)) << script;
  }
}

// A host that loads the module by a relative name and then changes its working folder (as a
// file dialog does) still has the module's tools started from the module's own folder: never
// from one the working folder now names, which anyone could have filled.
TEST_F(ModuleChildren, ToolsOfAModuleLoadedByARelativeNameStayBesideIt) {
  korven::test::close_module(std::exchange(handle_, nullptr));
  place_module(dir_.host("relative"));
  std::filesystem::create_directory(dir_.host("elsewhere"));
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.host("relative"));
  load("./korven-gui-native.so");
  std::filesystem::current_path(dir_.host("elsewhere"));
  setenv("KORVEN_FAKE_KORVENCTL", "out:beside\nexit:0", 1);
  const auto answer = handle_ != nullptr ? discover(dir_.win("pool.json"))
                                         : std::make_pair(-1, std::string("not loaded"));
  std::filesystem::current_path(before);
  EXPECT_EQ(answer, std::make_pair(0, std::string("{\"exitCode\":0,\"output\":\"beside\"}")));
}

TEST_F(ModuleChildren, ToolRunsWithoutPidfds) {
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    if (!korven::test::refuse_pidfd_open()) ::_exit(10);
    IgnoredSigchld ignored;
    setenv("KORVEN_FAKE_KORVENCTL", "out:checked\nexit:3", 1);
    const auto answer = discover(dir_.win("pool.json"));
    ::_exit(answer == std::make_pair(0, std::string("{\"exitCode\":3,\"output\":\"checked\"}"))
                ? 0
                : 11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A served mount outlives the call, and the module too: nothing of the module may run on in the
// host, and the mount program is no child of the host that it must collect.
TEST_F(ModuleChildren, MountLeavesNothingOfTheModuleRunning) {
  IgnoredSigchld ignored;
  const std::u16string config = plain_pool_config();
  const std::u16string member = dir_.win("a.img");
  const char16_t* members[] = {member.c_str()};
  const std::string record = dir_.host("mount-record");
  const std::string mounted = dir_.host("mounted");
  std::filesystem::create_directories(mounted);
  setenv("KORVEN_FAKE_TEST_PROGRAM", std::to_string(::getpid()).c_str(), 1);
  setenv("KORVEN_FAKE_KORVEN_MOUNT",
         ("record:" + record + "\nevent\ndrive:" + mounted + "\nserve").c_str(), 1);

  const int threads = thread_count();
  auto answer = call([&](char** out) {
    return symbol<Mount>("korven_bridge_mount_config")(config.c_str(), u'X', members, 1, 0, nullptr,
                                                       0, out);
  });
  ASSERT_EQ(answer, std::make_pair(0, std::string("{\"drive\":\"X:\",\"mounted\":true}")));
  EXPECT_EQ(thread_count(), threads);

  std::ifstream in(record);
  std::string word;
  in >> word >> mount_program_;
  ASSERT_EQ(word, "pid");
  ASSERT_GT(mount_program_, 0);
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(mount_program_), &info, WEXITED | WNOHANG | __WALL),
            -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_EQ(dlclose(handle_), 0);
  handle_ = nullptr;
  ASSERT_EQ(::kill(mount_program_, SIGKILL), 0);
  for (int i = 0; i < 500 && running(mount_program_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(running(mount_program_));
  mount_program_ = 0;
  // Whatever the module left behind would act on the end now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
