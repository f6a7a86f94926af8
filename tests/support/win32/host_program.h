#ifndef KORVEN_TESTS_SUPPORT_WIN32_HOST_PROGRAM_H_
#define KORVEN_TESTS_SUPPORT_WIN32_HOST_PROGRAM_H_

#include <optional>
#include <string>
#include <string_view>

namespace korven::test {

// What a Windows program can do on the host only through Wine: a test under Wine reaches the
// host to make what no Windows call makes (a symbolic link, names that differ only in case).

// The host path Wine maps `windows_path` to (its own export, wine_get_unix_file_name); nullopt
// outside Wine.
std::optional<std::string> wine_host_path(std::u16string_view windows_path);

// Starts the host program `program` (an absolute host path) with `arguments` as one command line
// (the caller quotes them). Wine gives no handle for a host program, so the caller watches for
// the effect instead. False when it could not be started.
bool start_host_program(const std::string& program, const std::string& arguments);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_WIN32_HOST_PROGRAM_H_
