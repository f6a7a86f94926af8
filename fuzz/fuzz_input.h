#ifndef KORVEN_FUZZ_FUZZ_INPUT_H_
#define KORVEN_FUZZ_FUZZ_INPUT_H_

// What every fuzz target shares: taking fields off the front of an input, and failing a
// property so that libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace korven::fuzz {

// Fields read off the front of a fuzz input, little-endian; past the end every field reads as
// zero and every byte run as empty, so any input decodes.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - at_; }
  bool empty() const { return at_ >= size_; }

  uint64_t uint(size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && at_ < size_; ++i) value |= uint64_t{data_[at_++]} << (8 * i);
    return value;
  }
  uint8_t u8() { return static_cast<uint8_t>(uint(1)); }
  uint16_t u16() { return static_cast<uint16_t>(uint(2)); }
  uint32_t u32() { return static_cast<uint32_t>(uint(4)); }
  uint64_t u64() { return uint(8); }

  // Up to `count` bytes, fewer at the end of the input.
  std::vector<uint8_t> bytes(size_t count) {
    const size_t n = count < remaining() ? count : remaining();
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  std::vector<uint8_t> rest() { return bytes(remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Stops the run as a find: libFuzzer writes the input out as a crash artifact.
[[noreturn]] inline void property_failed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "fuzz property failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace korven::fuzz

#define FUZZ_CHECK(condition)                                                          \
  do {                                                                                 \
    if (!(condition)) ::korven::fuzz::property_failed(__FILE__, __LINE__, #condition); \
  } while (0)

#endif  // KORVEN_FUZZ_FUZZ_INPUT_H_
