#ifndef KORVEN_COMMON_WIPE_H_
#define KORVEN_COMMON_WIPE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace korven {

// Overwrites `length` bytes with zeros in a way the compiler may not remove as a dead store.
void secure_wipe(void* data, size_t length);

template <typename T>
void secure_wipe(std::vector<T>& v) {
  secure_wipe(v.data(), v.size() * sizeof(T));
}

template <typename C, typename Traits, typename Allocator>
void secure_wipe(std::basic_string<C, Traits, Allocator>& s) {
  // Wipe the whole capacity: earlier, longer contents may linger past size().
  secure_wipe(s.data(), s.capacity() * sizeof(C));
}

// Wipes `n` bytes at `data` when it goes out of scope, on success and while an exception passes.
class WipeOnExit {
 public:
  WipeOnExit(void* data, size_t length) : data_(data), length_(length) {}
  ~WipeOnExit() { secure_wipe(data_, length_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  void* data_;
  size_t length_;
};

}  // namespace korven

#endif  // KORVEN_COMMON_WIPE_H_
