#ifndef KORVEN_PLATFORM_MODULE_FILE_H_
#define KORVEN_PLATFORM_MODULE_FILE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korven::platform {

// A loaded module (executable or shared library): its base address.
using ModuleHandle = const void*;

// The module that contains `address` (GetModuleHandleExW from an address, no reference taken).
// Returns nullopt with the last error set when no loaded module contains it.
std::optional<ModuleHandle> module_from_address(const void* address);

// Writes the module's Windows path into `buffer` (GetModuleFileNameW): at most `capacity` units.
// Returns the length without terminator when the path and its terminator fit; when they do not,
// writes the first `capacity` - 1 units and a terminator and returns `capacity`. Returns 0 with
// the last error set on failure (a module whose host path has no Windows name). Linux: a
// library's path is the one the kernel keeps for its mapping, so a module loaded by a relative
// name is found where it was loaded from whatever the working folder is now; the main program's
// is the one /proc/self/exe names.
size_t module_file_name(ModuleHandle module, char16_t* buffer, size_t capacity);

// Whether the file at the Windows path `path`, found beside a module, may be started as one of
// its sibling programs (or run as its script). Windows: always true; a sibling is refused only
// when it is not a regular file, as a missing one is. Linux: only a regular file that belongs
// to this user or root and that group and others cannot write, in a folder of this user or root
// that group and others cannot write (sticky or not: there they could add another spelling of
// its name), below folders of this user or root that others cannot write unless sticky, reached
// through links of this user or root only; the host root's way is judged the same way. Whoever
// could change such a file or put another in its place would choose what runs as the caller, with
// what the caller gives it (a pool password among them). Callers answer a refused sibling as a
// missing one.
bool trusted_sibling_program(std::u16string_view path);

// Why trusted_sibling_program refuses `path`, naming the object at fault and the rule it failed
// (Linux: "program /opt/korven/korvenctl.exe can be written by other users", ...); nullopt when
// it does not. Windows: always nullopt. Also used for the programs the module starts from the
// system folder, whose way is judged the same. Linux: a path that reaches its program by a name
// matched ignoring case, in a folder others may add names to, is refused as well: one of them
// could make the exact spelling before the start, which would then take their file.
std::optional<std::string> sibling_program_refusal(std::u16string_view path);

// For tests: while set, module_file_name answers this Windows path for every module, so a test
// can put the sibling programs of the module in a folder of its own. nullopt restores the real
// answer. Process-wide.
void set_module_file_for_testing(std::optional<std::u16string> windows_path);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_MODULE_FILE_H_
