#ifndef KORVEN_PLATFORM_MODULE_FILE_H_
#define KORVEN_PLATFORM_MODULE_FILE_H_

#include <cstddef>
#include <optional>
#include <string>

namespace korven::platform {

// A loaded module (executable or shared library): its base address.
using ModuleHandle = const void*;

// The module that contains `address` (GetModuleHandleExW from an address, no reference taken).
// Returns nullopt with the last error set when no loaded module contains it.
std::optional<ModuleHandle> module_from_address(const void* address);

// Writes the module's Windows path into `buffer` (GetModuleFileNameW): at most `capacity` units.
// Returns the length without terminator when the path and its terminator fit; when they do not,
// writes the first `capacity` - 1 units and a terminator and returns `capacity`. Returns 0 with
// the last error set on failure (a module whose host path has no Windows name).
size_t module_file_name(ModuleHandle module, char16_t* buffer, size_t capacity);

// For tests: while set, module_file_name answers this Windows path for every module, so a test
// can put the sibling programs of the module in a folder of its own. nullopt restores the real
// answer. Process-wide.
void set_module_file_for_testing(std::optional<std::u16string> windows_path);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_MODULE_FILE_H_
