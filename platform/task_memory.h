#ifndef KORVEN_PLATFORM_TASK_MEMORY_H_
#define KORVEN_PLATFORM_TASK_MEMORY_H_

#include <cstddef>

namespace korven::platform {

// The COM task allocator: blocks that cross the module boundary are allocated here and released
// by whoever owns them with task_memory_free, so both sides agree on the allocator.

// Returns a block of `size` bytes, or null when none can be had. Never throws.
void* task_memory_alloc(size_t size) noexcept;

// Releases a block of task_memory_alloc; null is allowed and does nothing.
void task_memory_free(void* block) noexcept;

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_TASK_MEMORY_H_
