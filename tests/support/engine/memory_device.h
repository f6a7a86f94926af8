#ifndef KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_DEVICE_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_DEVICE_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/member/member_device.h"

namespace korven::test {

// One call that reached a device, as recorded by MemoryDisk.
struct DeviceCall {
  enum class Kind { read, write, flush };
  Kind kind;
  uint64_t offset = 0;
  uint64_t length = 0;

  bool operator==(const DeviceCall&) const = default;
};
std::string to_string(const DeviceCall& call);  // "read 8192+4096", for failure messages

// The bytes of one simulated member, sparse in 4096-byte pages so that members of hundreds of
// MiB cost only what is written; bytes never written read as zero. Shared by the devices opened
// over it, so a test can reopen a member and look at what was stored. Every call that reaches a
// MemoryDevice is logged here.
class MemoryDisk {
 public:
  explicit MemoryDisk(uint64_t size) : size_(size) {}

  uint64_t size() const { return size_; }
  // Growing reads as zeros; shrinking forgets the bytes beyond the new end.
  void set_size(uint64_t size);

  // Raw access for tests, not logged. Requires: the range lies inside the disk.
  void peek(uint64_t offset, void* buffer, uint64_t length) const;
  std::vector<uint8_t> peek(uint64_t offset, uint64_t length) const;
  void poke(uint64_t offset, const void* data, uint64_t length);

  // Calls logged by the devices over this disk, oldest first; clear_calls empties the log.
  const std::vector<DeviceCall>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  void log(DeviceCall call) { calls_.push_back(call); }
  // Number of flushes so far (kept across clear_calls).
  uint64_t flushes() const { return flushes_; }
  void count_flush() { ++flushes_; }

 private:
  static constexpr uint64_t kPage = 4096;
  uint64_t size_;
  std::map<uint64_t, std::array<uint8_t, kPage>> pages_;
  std::vector<DeviceCall> calls_;
  uint64_t flushes_ = 0;
};

// A korven::MemberDevice over a MemoryDisk with the messages of an image file. Stricter than a
// file in one way: a write reaching past the end throws Error io "member image write failed"
// instead of growing the member (as a read does, "member image read failed"), touching
// nothing. A read-only device refuses writes with Error read_only "member image is read-only"
// and its flush does nothing.
class MemoryDevice : public MemberDevice {
 public:
  explicit MemoryDevice(std::shared_ptr<MemoryDisk> disk, bool read_only = false)
      : disk_(std::move(disk)), read_only_(read_only) {}

  uint64_t size() override { return disk_->size(); }
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  void write(uint64_t offset, const void* data, uint64_t length) override;
  void flush_durable() override;

  const std::shared_ptr<MemoryDisk>& disk() const { return disk_; }

 private:
  std::shared_ptr<MemoryDisk> disk_;
  bool read_only_;
};

// Convenience: a fresh disk of `size` bytes and a device over it.
std::unique_ptr<MemoryDevice> memory_device(uint64_t size);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_MEMORY_DEVICE_H_
