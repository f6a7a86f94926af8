#ifndef KORVEN_PLATFORM_LINUX_JUDGED_PROGRAM_H_
#define KORVEN_PLATFORM_LINUX_JUDGED_PROGRAM_H_

#include <optional>
#include <string>

// The judgement of a program the module starts (program_refusal of trusted_path.h), once per
// call: a call starts its watcher and a sibling program, and asks about each more than once.
// Used inside platform/linux/ only.
namespace korven::platform {

// Why the program at the host path `path` may not be started; nullopt when it may. Inside a
// call's view (host_view.h) a program found trusted is held with the identity of the file
// judged: asked again, it needs no new walk while that same file is at the path, and is judged
// anew otherwise. Outside every view each question walks its way again.
std::optional<std::string> judged_program_refusal(const std::string& path);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_LINUX_JUDGED_PROGRAM_H_
