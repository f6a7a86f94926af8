#ifndef KORVEN_TESTS_SUPPORT_WIN32_POSIX_ENV_H_
#define KORVEN_TESTS_SUPPORT_WIN32_POSIX_ENV_H_

// The two POSIX environment calls the tests use, for the Windows build, where every test source
// sees this header first.
#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

#endif  // KORVEN_TESTS_SUPPORT_WIN32_POSIX_ENV_H_
