#ifndef KORVEN_PLATFORM_PROCESS_H_
#define KORVEN_PLATFORM_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korven::platform {

// The value of an environment variable of this process, nullopt when unset.
std::optional<std::string> get_env(const char* name);

// Ends the process at once with `code`: no destructors, no atexit handlers, no stream flush.
[[noreturn]] void exit_immediately(int code);

// Writes all of `text` to standard error, unbuffered; errors are ignored.
void write_stderr(std::string_view text);

// This process's id.
uint32_t current_process_id();

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_PROCESS_H_
