#include "tests/support/engine/failing_device.h"

#include <algorithm>

#include "engine/error.h"

namespace korven::test {
namespace {

bool fails(uint64_t call, uint64_t fail_at, bool keep_failing) {
  return fail_at != 0 && (call == fail_at || (keep_failing && call > fail_at));
}

}  // namespace

void FailingDevice::read(uint64_t offset, void* buffer, uint64_t length) {
  if (fails(++reads_, plan_.fail_read_at, plan_.keep_failing)) {
    throw Error("member image read failed", ErrorCode::io);
  }
  inner_->read(offset, buffer, length);
}

void FailingDevice::write(uint64_t offset, const void* data, uint64_t length) {
  if (fails(++writes_, plan_.fail_write_at, plan_.keep_failing) || plan_.fail_write_to == offset) {
    if (plan_.failing_write_stores != 0) {
      inner_->write(offset, data, std::min(plan_.failing_write_stores, length));
    }
    throw Error("member image write failed", ErrorCode::io);
  }
  inner_->write(offset, data, length);
}

void FailingDevice::flush_durable() {
  if (fails(++flushes_, plan_.fail_flush_at, plan_.keep_failing)) {
    throw Error("member image durable flush failed", ErrorCode::io);
  }
  inner_->flush_durable();
}

}  // namespace korven::test
