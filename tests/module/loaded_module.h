#ifndef KORVEN_TESTS_MODULE_LOADED_MODULE_H_
#define KORVEN_TESTS_MODULE_LOADED_MODULE_H_

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace korven::test {

// A test over the module loaded at run time; the module is unloaded at the end unless the test
// did so itself.
class LoadedModule : public testing::Test {
 protected:
  using Free = void (*)(char*);

  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  // Loads the module file at `path`; check handle_ afterwards.
  void load(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
  }

  template <typename F>
  F symbol(const char* name) {
    void* p = dlsym(handle_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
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

  void* handle_ = nullptr;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_MODULE_LOADED_MODULE_H_
