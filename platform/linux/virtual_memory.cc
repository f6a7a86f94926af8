#include "platform/virtual_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/win_error.h"

namespace korven::platform {

void* virtual_alloc(size_t size) {
  void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    set_last_error_from_errno(errno);
    return nullptr;
  }
  return block;
}

void virtual_free(void* block, size_t size) {
  if (block != nullptr) ::munmap(block, size);
}

}  // namespace korven::platform
