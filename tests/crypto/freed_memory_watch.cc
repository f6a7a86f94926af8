#include "tests/crypto/freed_memory_watch.h"

#include <malloc.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/virtual_memory.h"

// This test program replaces the ordinary allocation functions so that a watch can look into
// each block as it is released. They sit on malloc and free, as a pair in every form. Secret
// memory comes from the platform's own pages, so the watch also observes its release.

namespace {

std::atomic<bool> watching{false};
std::atomic<int> hit_count{0};
// Kept as a plain array: the watch must not allocate from inside the release hook.
char needle_bytes[256];
size_t needle_size = 0;

void inspect_bytes(const void* block, size_t size) {
  const char* begin = static_cast<const char*>(block);
  if (size >= needle_size &&
      std::search(begin, begin + size, needle_bytes, needle_bytes + needle_size) != begin + size) {
    hit_count.fetch_add(1);
  }
}

void inspect(void* block) {
  if (block == nullptr || !watching.load(std::memory_order_acquire)) return;
#ifdef _WIN32
  inspect_bytes(block, _msize(block));
#else
  inspect_bytes(block, malloc_usable_size(block));
#endif
}

void* allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* block) noexcept {
  inspect(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  release(p);
}

namespace korven::test {

FreedMemoryWatch::FreedMemoryWatch(std::string_view needle) {
  needle_size = needle.size() < sizeof(needle_bytes) ? needle.size() : sizeof(needle_bytes);
  memcpy(needle_bytes, needle.data(), needle_size);
  hit_count.store(0);
  watching.store(true, std::memory_order_release);
  platform::set_secret_release_observer_for_testing(inspect_bytes);
}

FreedMemoryWatch::~FreedMemoryWatch() {
  platform::set_secret_release_observer_for_testing(nullptr);
  watching.store(false, std::memory_order_release);
}

int FreedMemoryWatch::hits() const {
  return hit_count.load();
}

}  // namespace korven::test
