#ifndef KORVEN_ENGINE_MEMBER_MEMBER_DEVICE_H_
#define KORVEN_ENGINE_MEMBER_MEMBER_DEVICE_H_

#include <cstdint>

namespace korven {

// The block device of one pool member. Transfers are whole or they throw korven::Error; there
// is no partial count. Implementations have no lock of their own unless they say so: callers
// serialise their calls.
class MemberDevice {
 public:
  virtual ~MemberDevice() = default;

  // Returns the member's size in bytes.
  virtual uint64_t size() = 0;

  // Fills `buffer` with exactly `length` bytes from `offset`, or throws.
  virtual void read(uint64_t offset, void* buffer, uint64_t length) = 0;

  // Stores exactly `length` bytes at `offset`, or throws.
  virtual void write(uint64_t offset, const void* data, uint64_t length) = 0;

  // Returns once every completed write is on stable storage, or throws.
  virtual void flush_durable() = 0;

  // Tells the system that the member is being read front to back, so it can read further
  // ahead. Only a hint: it never fails and changes no byte; a device that cannot pass it on
  // ignores it.
  virtual void hint_sequential() {}
};

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_MEMBER_DEVICE_H_
