#ifndef KORVEN_TESTS_CRYPTO_FREED_MEMORY_WATCH_H_
#define KORVEN_TESTS_CRYPTO_FREED_MEMORY_WATCH_H_

#include <string_view>

namespace korven::test {

// While alive, every heap block this program gives back is searched for `needle` just before it
// is released, to show that a secret was wiped before its storage went. Blocks of the ordinary
// allocation functions are searched, and blocks of secret memory (platform/virtual_memory.h);
// on Windows, where secret memory is on the ordinary heap, such a block is searched twice. One
// watch at a time; the test's own copies of the secret must outlive the watch.
class FreedMemoryWatch {
 public:
  // Requires: `needle` is not empty, and long enough (16 bytes or more) that a string holding it
  // keeps it on the heap.
  explicit FreedMemoryWatch(std::string_view needle);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // How many released blocks still held the needle.
  int hits() const;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_CRYPTO_FREED_MEMORY_WATCH_H_
