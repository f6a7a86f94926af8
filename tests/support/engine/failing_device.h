#ifndef KORVEN_TESTS_SUPPORT_ENGINE_FAILING_DEVICE_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_FAILING_DEVICE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/member/member_device.h"

namespace korven::test {

// When a FailingDevice fails. Call numbers count from 1 per kind of call; 0 never fails.
struct FailurePlan {
  uint64_t fail_read_at = 0;
  uint64_t fail_write_at = 0;
  uint64_t fail_flush_at = 0;
  // Also fail every later call of a kind once it has failed (a device that has gone away).
  bool keep_failing = false;
  // Also fail every write that starts at this member offset.
  std::optional<uint64_t> fail_write_to = std::nullopt;
  // A failing write first stores this many of its leading bytes (at most its length), as a
  // write cut short by a power failure leaves them; 0 stores nothing.
  uint64_t failing_write_stores = 0;
};

// Wraps another device and throws on the chosen calls with the image file's messages, Error io
// "member image read failed", "member image write failed" or "member image durable flush
// failed". A failing call does not reach the inner device, except for the leading bytes the
// plan lets a failing write store.
class FailingDevice : public MemberDevice {
 public:
  FailingDevice(std::unique_ptr<MemberDevice> inner, FailurePlan plan)
      : inner_(std::move(inner)), plan_(plan) {}

  uint64_t size() override { return inner_->size(); }
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  void write(uint64_t offset, const void* data, uint64_t length) override;
  void flush_durable() override;

  // Replaces the plan; the call counts keep running.
  void set_plan(FailurePlan plan) { plan_ = plan; }
  uint64_t reads() const { return reads_; }
  uint64_t writes() const { return writes_; }
  uint64_t flushes() const { return flushes_; }
  MemberDevice& inner() { return *inner_; }

 private:
  std::unique_ptr<MemberDevice> inner_;
  FailurePlan plan_;
  uint64_t reads_ = 0;
  uint64_t writes_ = 0;
  uint64_t flushes_ = 0;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_FAILING_DEVICE_H_
