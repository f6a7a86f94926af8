#ifndef KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_
#define KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_

// The built module as a program outside it reaches it: loaded at run time (LoadLibraryW of the
// DLL beside the program on Windows, dlopen of KORVEN_MODULE elsewhere), one exported function at
// a time. For small tools and benchmarks; header-only, so it needs no library of the build.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>

namespace korven::test {

// The exported function `name` as a pointer of type F; ends the program when the module or the
// function cannot be found.
template <typename F>
F exported(const char* name) {
#ifdef _WIN32
  static HMODULE module = LoadLibraryW(L"korven-gui-native.dll");
  void* p = module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
#else
  static void* module = dlopen(KORVEN_MODULE, RTLD_NOW | RTLD_LOCAL);
  void* p = module ? dlsym(module, name) : nullptr;
#endif
  if (p == nullptr) {
    std::fprintf(stderr, "cannot load %s from the module\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_
