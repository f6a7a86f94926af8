#ifndef KORVEN_TESTS_MODULE_LOADED_MODULE_H_
#define KORVEN_TESTS_MODULE_LOADED_MODULE_H_

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace korven::test {

// A test over the module loaded at run time (dlopen, or LoadLibraryW on Windows); the module is
// unloaded at the end unless the test did so itself.
class LoadedModule : public testing::Test {
 protected:
  using Free = void (*)(char*);

  void TearDown() override {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }

  // Loads the module file at `path`; check handle_ afterwards.
  void load(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide(path.begin(), path.end());
    handle_ = LoadLibraryW(wide.c_str());
    EXPECT_NE(handle_, nullptr) << "LoadLibraryW failed: " << GetLastError();
#else
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
#endif
  }

  template <typename F>
  F symbol(const char* name) {
#ifdef _WIN32
    auto p = GetProcAddress(handle_, name);
#else
    void* p = dlsym(handle_, name);
#endif
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(reinterpret_cast<void*>(p));
  }

  // Runs one export and takes its document, which is released through the module.
  template <typename Call>
  std::pair<int32_t, std::string> call(Call call) {
    char* out = nullptr;
    int32_t code = call(&out);
    std::string document = out != nullptr ? out : "";
    symbol<Free>("korven_bridge_free")(out);
    return {code, document};
  }

#ifdef _WIN32
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_MODULE_LOADED_MODULE_H_
