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

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_VIRTUAL_MEMORY_H_
