#include "tests/support/engine/memory_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/error.h"

namespace korven::test {

std::string to_string(const DeviceCall& call) {
  const char* kind = call.kind == DeviceCall::Kind::read    ? "read"
                     : call.kind == DeviceCall::Kind::write ? "write"
                                                            : "flush";
  return std::string(kind) + " " + std::to_string(call.offset) + "+" + std::to_string(call.length);
}

void MemoryDisk::set_size(uint64_t size) {
  size_ = size;
  pages_.erase(pages_.lower_bound((size + kPage - 1) / kPage), pages_.end());
  if (size % kPage != 0) {
    auto last = pages_.find(size / kPage);
    if (last != pages_.end()) {
      std::fill(last->second.begin() + size % kPage, last->second.end(), uint8_t{0});
    }
  }
}

void MemoryDisk::peek(uint64_t offset, void* buffer, uint64_t length) const {
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("peek past the end");
  auto* out = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const uint64_t within = offset % kPage;
    const uint64_t n = std::min(kPage - within, length);
    auto page = pages_.find(offset / kPage);
    if (page == pages_.end()) {
      std::memset(out, 0, n);
    } else {
      std::memcpy(out, page->second.data() + within, n);
    }
    offset += n;
    out += n;
    length -= n;
  }
}

std::vector<uint8_t> MemoryDisk::peek(uint64_t offset, uint64_t length) const {
  std::vector<uint8_t> bytes(length);
  peek(offset, bytes.data(), length);
  return bytes;
}

void MemoryDisk::poke(uint64_t offset, const void* data, uint64_t length) {
  if (offset > size_ || length > size_ - offset) throw std::out_of_range("poke past the end");
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const uint64_t within = offset % kPage;
    const uint64_t n = std::min(kPage - within, length);
    auto [page, fresh] = pages_.try_emplace(offset / kPage);
    if (fresh) page->second.fill(0);
    std::memcpy(page->second.data() + within, in, n);
    offset += n;
    in += n;
    length -= n;
  }
}

void MemoryDevice::read(uint64_t offset, void* buffer, uint64_t length) {
  disk_->log({DeviceCall::Kind::read, offset, length});
  if (offset > disk_->size() || length > disk_->size() - offset) {
    throw Error("member image read failed", ErrorCode::io);
  }
  disk_->peek(offset, buffer, length);
}

void MemoryDevice::write(uint64_t offset, const void* data, uint64_t length) {
  disk_->log({DeviceCall::Kind::write, offset, length});
  if (read_only_) throw Error("member image is read-only", ErrorCode::read_only);
  if (offset > disk_->size() || length > disk_->size() - offset) {
    throw Error("member image write failed", ErrorCode::io);
  }
  disk_->poke(offset, data, length);
}

void MemoryDevice::flush_durable() {
  disk_->log({DeviceCall::Kind::flush, 0, 0});
  if (read_only_) return;
  disk_->count_flush();
}

std::unique_ptr<MemoryDevice> memory_device(uint64_t size) {
  return std::make_unique<MemoryDevice>(std::make_shared<MemoryDisk>(size));
}

}  // namespace korven::test
