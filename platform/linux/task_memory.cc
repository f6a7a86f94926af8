#include "platform/task_memory.h"

#include <cstdlib>

namespace korven::platform {

void* task_memory_alloc(size_t size) noexcept {
  // A zero-byte request still gets a distinct block, as the task allocator gives one.
  return std::malloc(size == 0 ? 1 : size);
}

void task_memory_free(void* block) noexcept {
  std::free(block);
}

}  // namespace korven::platform
