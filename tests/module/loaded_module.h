#ifndef KORVEN_TESTS_MODULE_LOADED_MODULE_H_
#define KORVEN_TESTS_MODULE_LOADED_MODULE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/loaded_module.h"

namespace korven::test {

// The signatures of the exports the module tests call, by the shape of their arguments.
namespace exports {
using PathOnly = int32_t (*)(const char16_t*, char**);
using Format = int32_t (*)(const char16_t* const*, const uint64_t*, uint32_t, const char16_t*,
                           uint32_t, char**);
using Save = int32_t (*)(const char16_t*, uint32_t, const char16_t* const*, uint32_t, int32_t,
                         char**);
using Mount = int32_t (*)(const char16_t*, uint32_t, const char16_t* const*, uint32_t, int32_t,
                          const char16_t*, uint32_t, char**);
using Verify = int32_t (*)(const char16_t*, const char16_t*, uint32_t, char**);
using Drive = int32_t (*)(uint32_t, char**);
using List = int32_t (*)(char**);
}  // namespace exports

// A test over the module loaded at run time; the module is unloaded at the end unless the test
// did so itself.
class LoadedModule : public testing::Test {
 protected:
  using Free = void (*)(char*);

  void TearDown() override {
    if (handle_ != nullptr) close_module(handle_);
  }

  // Loads the module file at `path`; check handle_ afterwards.
  void load(const std::string& path) {
    std::string why;
    handle_ = open_module(path, &why);
    EXPECT_NE(handle_, nullptr) << why;
  }

  template <typename F>
  F symbol(const char* name) {
    void* p = module_export(handle_, name);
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

  ModuleHandle handle_ = nullptr;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_MODULE_LOADED_MODULE_H_
