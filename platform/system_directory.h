#ifndef KORVEN_PLATFORM_SYSTEM_DIRECTORY_H_
#define KORVEN_PLATFORM_SYSTEM_DIRECTORY_H_

#include <cstddef>

namespace korven::platform {

// Writes the Windows path of the system directory into `buffer` (GetSystemDirectoryW). On the
// Linux stand-in it is the folder "Windows/System32" of the host root, named through the drive
// table; it need not exist, but where it or "Windows" is there, another user must not be able to
// change it (else std::runtime_error names the folder, as for a refused host root). Returns the
// length without terminator when it fits with its terminator into `capacity` units, else the units
// it needs including the terminator (nothing written); 0 with the last error set when the folder
// has no Windows name.
size_t system_directory(char16_t* buffer, size_t capacity);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_SYSTEM_DIRECTORY_H_
