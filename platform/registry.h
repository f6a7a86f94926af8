#ifndef KORVEN_PLATFORM_REGISTRY_H_
#define KORVEN_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <string_view>

// Reading REG_MULTI_SZ values under HKEY_LOCAL_MACHINE (RegGetValueW with
// RRF_RT_REG_MULTI_SZ). Nothing is ever written.
//
// On Windows this is the system's registry. The Linux stand-in's registry is a folder of files: the
// value `V` of key `A\B\C` is the file
// `<etc root>/korven/registry/HKEY_LOCAL_MACHINE/A/B/C/V`, UTF-8 text with one string per line.
// One value is kept by the system itself: "ExistingPageFiles" of the memory-management key,
// the page files in use. Without a file of its own it is made from the swap areas of
// <proc root>/swaps, one string per area: a swap file's Windows path when the drive that
// names it has its root on the volume that holds the file, otherwise (swap partitions, files
// no drive reaches) the area's host path as the kernel lists it. Such a string names no drive
// letter, so whoever must place something away from page files cannot resolve it and refuses,
// rather than guess. No swap area in use means no value; a swaps list that exists but cannot be
// read is that read's error, never an absent value.
namespace korven::platform {

inline constexpr std::u16string_view kMemoryManagementKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// Returns a Windows status: 0 on success, ERROR_FILE_NOT_FOUND (2) when the value is absent,
// ERROR_MORE_DATA (234) when `*size` bytes at `data` cannot hold it. `*size` receives the bytes
// of the value (each string as UTF-16 with its NUL, then one more NUL) on success, on
// ERROR_MORE_DATA and when `data` is null, which asks for the size alone. A file that cannot be
// read or is not UTF-8 gives its Windows error.
uint32_t reg_get_multi_sz(std::u16string_view key, std::u16string_view value, void* data,
                          uint32_t* size);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_REGISTRY_H_
