#include "platform/virtual_memory.h"

#include <windows.h>

namespace korven::platform {

void* virtual_alloc(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void virtual_free(void* block, size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace korven::platform
