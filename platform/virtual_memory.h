#ifndef KORVEN_PLATFORM_VIRTUAL_MEMORY_H_
#define KORVEN_PLATFORM_VIRTUAL_MEMORY_H_

#include <cstddef>

namespace korven::platform {

// VirtualAlloc (reserved and committed, read-write): `size` bytes of zeroed, page-aligned
// memory of their own. nullptr with the last error set (ERROR_NOT_ENOUGH_MEMORY) on failure.
void* virtual_alloc(size_t size);

// VirtualFree with MEM_RELEASE of a block from virtual_alloc of `size` bytes; nullptr is
// ignored.
void virtual_free(void* block, size_t size);

// Memory of `size` bytes for a secret, which a copy of this process does not carry: on
// Linux, where a child process starts as a copy of its parent (a host program that forks makes
// one), its pages read as zeros in every such copy; on Windows, where a new process copies
// nothing of its creator, it is ordinary memory. nullptr on failure. Release it with
// free_secret_memory and the same size.
void* allocate_secret_memory(size_t size);
void free_secret_memory(void* block, size_t size);

// For tests: while set, free_secret_memory first shows every block it is given (not nullptr) and
// its size to `observer`, just before the memory goes, so a test can see whether a secret was
// wiped. nullptr ends the observation. Process-wide; the observer must not free secret memory.
using SecretReleaseObserver = void (*)(const void* block, size_t size);
void set_secret_release_observer_for_testing(SecretReleaseObserver observer);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_VIRTUAL_MEMORY_H_
