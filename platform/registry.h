#ifndef KORVEN_PLATFORM_REGISTRY_H_
#define KORVEN_PLATFORM_REGISTRY_H_

#include <cstdint>
#include <string_view>

// Reading REG_MULTI_SZ values under HKEY_LOCAL_MACHINE (RegGetValueW with
// RRF_RT_REG_MULTI_SZ). Nothing is ever written.
//
// On Windows this is the system's registry. The Linux stand-in's registry is a folder of files: the
// value `V` of key `A\B\C` is the file
// `<etc root>/korven/registry/HKEY_LOCAL_MACHINE/A/B/C/V`, UTF-8 text with one string per line;
// a key with an empty, "." or ".." part, or a '/' in the key or the value name, names no file
// there and so no value.
// Two values are kept by the system itself, each only without a file of its own, both of the
// memory-management key: "ExistingPageFiles", the page files in use, made from the swap areas
// of <proc root>/swaps; and "PagingFiles", the page files configured for the next boot, made
// from the "swap" lines of <etc root>/fstab (named by path, or by a tag such as UUID=,
// PARTUUID= or LABEL=). One string per area: a swap file's Windows path when the drive that
// names it has its root on the volume that holds the file; otherwise (swap partitions, tags,
// files no drive reaches) the area's host path or tag as written, with every ':' written as
// "\072". Such a string names no drive letter, so whoever must place something away from page
// files cannot resolve it and refuses, rather than guess. No swap area means no value; a list
// that exists but cannot be read is that read's error, never an absent value.
namespace korven::platform {

inline constexpr std::u16string_view kMemoryManagementKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// Returns a Windows status: 0 on success, ERROR_FILE_NOT_FOUND (2) when the value is absent,
// ERROR_MORE_DATA (234) when `*size` bytes at `data` cannot hold it. `*size` receives the bytes
// of the value (each string as UTF-16 with its NUL, then one more NUL) on success, on
// ERROR_MORE_DATA and when `data` is null, which asks for the size alone. A file that cannot be
// read or is not UTF-8 gives its Windows error; one that is not a regular file, or is larger
// than 1 MiB, is such a file. A value one of whose strings would hold a NUL (which would end
// the list early for its reader) gives ERROR_INVALID_DATA (13): a swap area whose name holds
// one, through "\000" or as a byte, is never dropped from the list unseen. An empty string
// before a later non-empty one (an empty line between two) ends the list the same way and gives
// ERROR_INVALID_DATA too; empty strings at the end are kept.
uint32_t reg_get_multi_sz(std::u16string_view key, std::u16string_view value, void* data,
                          uint32_t* size);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_REGISTRY_H_
