#include "platform/virtual_memory.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/virtual_memory_internal.h"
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

void* allocate_secret_memory(size_t size) {
  void* block = virtual_alloc(size);
  if (block == nullptr) return nullptr;
  // A kernel without wipe-on-fork can still keep the pages out of a copy altogether; the copies
  // this module makes never touch them.
  if (::madvise(block, size, MADV_WIPEONFORK) != 0) ::madvise(block, size, MADV_DONTFORK);
  ::madvise(block, size, MADV_DONTDUMP);
  return block;
}

void detail::release_secret_memory(void* block, size_t size) {
  virtual_free(block, size);
}

}  // namespace korven::platform
