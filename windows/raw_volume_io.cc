// Reads, writes and flushes of an open raw member, staged through its aligned buffer because
// the volume is open without buffering.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/error.h"
#include "platform/device_io.h"
#include "windows/raw_volume.h"
#include "windows/raw_volume_state.h"
#include "windows/windows_error.h"

namespace korven {
namespace {

// True when [offset, offset + length) lies inside a member of `size` bytes.
bool inside(uint64_t size, uint64_t offset, uint64_t length) {
  // Testing offset <= size first keeps size - offset from underflowing, and comparing length with
  // the difference avoids an offset + length sum that could wrap. Example: size 8192 and offset
  // 4096 allow a length of 4096 but not 4097.
  return offset <= size && length <= size - offset;
}

void seek(platform::DeviceHandle& handle, uint64_t offset) {
  if (!platform::set_file_pointer(handle, static_cast<int64_t>(offset))) {
    throw_windows_error("raw member seek failed");
  }
}

}  // namespace

void RawVolume::read(uint64_t offset, void* buffer, uint64_t length) {
  if (!inside(state_->identity.usable_length, offset, length)) {
    throw Error("raw read exceeds member length", ErrorCode::invalid_argument);
  }
  if (length == 0) return;
  // The lock holds each seek and its transfer together, since they share the handle's single file
  // pointer.
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto* out = static_cast<uint8_t*>(buffer);
  auto* staging = static_cast<uint8_t*>(state_->io_buffer);
  while (length > 0) {
    // Reads may be unaligned: each pass seeks to the aligned start below offset, reads whole
    // aligned blocks and copies out only the wanted bytes. Example: offset 5000 and length 100
    // give head 904, a seek to 4096, n 100, want (904 + 100 + 4095) / 4096 * 4096 = 4096, and a
    // copy of staging[904, 1004).
    const uint64_t head = offset % RAW_IO_ALIGNMENT;
    seek(state_->handle, offset - head);
    // n is capped so head + n fits the staging buffer. want rounds that up, and it stays within
    // the buffer while RAW_IO_BUFFER_SIZE is a multiple of RAW_IO_ALIGNMENT.
    const uint64_t n = std::min(RAW_IO_BUFFER_SIZE - head, length);
    const uint64_t want = (head + n + RAW_IO_ALIGNMENT - 1) / RAW_IO_ALIGNMENT * RAW_IO_ALIGNMENT;
    uint32_t got = 0;
    if (!platform::read_file(state_->handle, staging, static_cast<uint32_t>(want), &got)) {
      throw_windows_error("raw member read failed");
    }
    if (got < want) throw Error("short raw member read", ErrorCode::io);
    std::memcpy(out, staging + head, n);
    offset += n;
    out += n;
    length -= n;
  }
}

void RawVolume::write(uint64_t offset, const void* data, uint64_t length) {
  if (!inside(state_->identity.usable_length, offset, length)) {
    throw Error("raw write exceeds member length", ErrorCode::invalid_argument);
  }
  // Because offsets and lengths are already aligned, writes need no head handling: each chunk goes
  // whole to offset.
  if (offset % RAW_IO_ALIGNMENT != 0 || length % RAW_IO_ALIGNMENT != 0) {
    throw Error("raw writes require 4096-byte aligned offsets and lengths",
                ErrorCode::invalid_argument);
  }
  if (length == 0) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto* in = static_cast<const uint8_t*>(data);
  auto* staging = static_cast<uint8_t*>(state_->io_buffer);
  while (length > 0) {
    const uint64_t chunk = std::min(length, RAW_IO_BUFFER_SIZE);
    std::memcpy(staging, in, chunk);
    seek(state_->handle, offset);
    uint32_t written = 0;
    if (!platform::write_file(state_->handle, staging, static_cast<uint32_t>(chunk), &written)) {
      throw_windows_error("raw member write failed");
    }
    if (written < chunk) throw Error("short raw member write", ErrorCode::io);
    offset += chunk;
    in += chunk;
    length -= chunk;
  }
}

void RawVolume::flush_durable() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!platform::flush_file_buffers(state_->handle)) {
    throw_windows_error("raw member durable flush failed");
  }
}

}  // namespace korven
