#ifndef KORVEN_PLATFORM_CHILD_PROCESS_INTERNAL_H_
#define KORVEN_PLATFORM_CHILD_PROCESS_INTERNAL_H_

#include <cstdint>
#include <string_view>

namespace korven::platform {

struct StartupInfo;
struct ProcessInformation;

// The system's own process start, behind the checks both systems share (child_process.cc). Each
// build has one. Used inside platform/ only.
namespace detail {

// create_process of child_process.h once the command line and the environment block passed those
// checks; same contract otherwise.
bool start_process(std::u16string_view application_name, std::u16string_view command_line,
                   bool inherit_handles, uint32_t creation_flags, const char16_t* environment,
                   const StartupInfo& startup, ProcessInformation& info);

}  // namespace detail
}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_CHILD_PROCESS_INTERNAL_H_
