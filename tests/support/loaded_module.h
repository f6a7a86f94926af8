#ifndef KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_
#define KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_

// The built module as a program outside it reaches it: loaded at run time (LoadLibraryW on
// Windows, dlopen elsewhere), one exported function at a time. Header-only, so small tools and
// benchmarks need no library of the build.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace korven::test {

#ifdef _WIN32
using ModuleHandle = HMODULE;
#else
using ModuleHandle = void*;
#endif

// Loads the module file at `path` (on Windows a bare name is looked for beside the program
// first); nullptr when it cannot be loaded, with the reason in `why` if given.
inline ModuleHandle open_module(const std::string& path, std::string* why = nullptr) {
#ifdef _WIN32
  ModuleHandle module = LoadLibraryW(std::wstring(path.begin(), path.end()).c_str());
  if (module == nullptr && why != nullptr) {
    *why = "LoadLibraryW failed: " + std::to_string(GetLastError());
  }
#else
  ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr && why != nullptr) *why = dlerror();
#endif
  return module;
}

inline void close_module(ModuleHandle module) {
#ifdef _WIN32
  FreeLibrary(module);
#else
  dlclose(module);
#endif
}

// The exported function `name` of `module`, or nullptr.
inline void* module_export(ModuleHandle module, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(module, name));
#else
  return dlsym(module, name);
#endif
}

// The exported function `name` of the module (the DLL beside the program on Windows,
// KORVEN_MODULE elsewhere) as a pointer of type F; ends the program when the module or the
// function cannot be found.
template <typename F>
F exported(const char* name) {
#ifdef _WIN32
  static ModuleHandle module = open_module("korven-gui-native.dll");
#else
  static ModuleHandle module = open_module(KORVEN_MODULE);
#endif
  void* p = module ? module_export(module, name) : nullptr;
  if (p == nullptr) {
    std::fprintf(stderr, "cannot load %s from the module\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_LOADED_MODULE_H_
