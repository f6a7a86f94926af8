#include "platform/virtual_memory.h"

#include <atomic>

#include "platform/virtual_memory_internal.h"

namespace korven::platform {
namespace {

std::atomic<SecretReleaseObserver> g_release_observer{nullptr};

}  // namespace

void free_secret_memory(void* block, size_t size) {
  if (block == nullptr) return;
  if (SecretReleaseObserver observer = g_release_observer.load(std::memory_order_acquire)) {
    observer(block, size);
  }
  detail::release_secret_memory(block, size);
}

void set_secret_release_observer_for_testing(SecretReleaseObserver observer) {
  g_release_observer.store(observer, std::memory_order_release);
}

}  // namespace korven::platform
