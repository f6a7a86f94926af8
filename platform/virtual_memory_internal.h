#ifndef KORVEN_PLATFORM_VIRTUAL_MEMORY_INTERNAL_H_
#define KORVEN_PLATFORM_VIRTUAL_MEMORY_INTERNAL_H_

#include <cstddef>

// The system's own release of secret memory, behind the test observation of free_secret_memory
// (virtual_memory.cc). Each build has it. Used inside platform/ only.
namespace korven::platform::detail {

// Gives back a block of allocate_secret_memory of `size` bytes; nullptr is ignored.
void release_secret_memory(void* block, size_t size);

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_VIRTUAL_MEMORY_INTERNAL_H_
