/*
 * Wraps a member device so a benchmark can see how many read calls reach the device beneath it.
 * The caller keeps a pointer to the wrapper, takes `reads` before a run and subtracts it
 * afterwards; this class never resets the counter.
 */
#ifndef KORVEN_BENCH_COUNTING_DEVICE_H_
#define KORVEN_BENCH_COUNTING_DEVICE_H_

#include <cstdint>
#include <memory>
#include <utility>

#include "engine/member/member_device.h"

namespace korven_bench {

// Passes every call through to the wrapped device and counts the reads.
class CountingDevice : public korven::MemberDevice {
 public:
  explicit CountingDevice(std::unique_ptr<korven::MemberDevice> inner) : inner_(std::move(inner)) {}
  uint64_t size() override { return inner_->size(); }
  void read(uint64_t offset, void* buffer, uint64_t length) override {
    // One call adds one whatever its length, zero included, so this counts calls and not bytes.
    ++reads;
    inner_->read(offset, buffer, length);
  }
  void write(uint64_t offset, const void* data, uint64_t length) override {
    inner_->write(offset, data, length);
  }
  void flush_durable() override { inner_->flush_durable(); }
  void hint_sequential() override { inner_->hint_sequential(); }

  uint64_t reads = 0;

 private:
  // Owned here, so the wrapped device is destroyed together with the wrapper.
  std::unique_ptr<korven::MemberDevice> inner_;
};

}  // namespace korven_bench

#endif  // KORVEN_BENCH_COUNTING_DEVICE_H_
