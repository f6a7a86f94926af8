#include "platform/virtual_memory.h"

#include <windows.h>

#include <new>

#include "platform/virtual_memory_internal.h"

namespace korven::platform {

void* virtual_alloc(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void virtual_free(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

// A new process copies nothing of this one, so a secret needs no memory of its own kind.
void* allocate_secret_memory(size_t size) {
  return ::operator new(size, std::nothrow);
}

void detail::release_secret_memory(void* block, size_t) {
  ::operator delete(block);
}

}  // namespace korven::platform
