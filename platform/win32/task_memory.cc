#include "platform/task_memory.h"

#include <objbase.h>

namespace korven::platform {

void* task_memory_alloc(size_t size) noexcept {
  return CoTaskMemAlloc(size);
}

void task_memory_free(void* block) noexcept {
  CoTaskMemFree(block);
}

}  // namespace korven::platform
