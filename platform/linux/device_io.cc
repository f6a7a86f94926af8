#include "platform/device_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/linux/device_state.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/host_file.h"
#include "platform/linux/volume_table.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

bool starts_with_ignoring_case(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t a = text[i], b = prefix[i];
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - 32);
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - 32);
    if (a != b) return false;
  }
  return true;
}

// The disk number of "\\.\PhysicalDriveN", or nullopt when the text is not that form.
std::optional<uint32_t> physical_drive_number(std::u16string_view path) {
  constexpr std::u16string_view kPrefix = u"\\\\.\\PhysicalDrive";
  if (!starts_with_ignoring_case(path, kPrefix)) return std::nullopt;
  std::u16string_view digits = path.substr(kPrefix.size());
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == u'0')) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint32_t sector_of(const BlockDevice& device) {
  uint32_t s = device.logical_sector;
  return (s >= 512 && s <= 65536 && (s & (s - 1)) == 0) ? s : 512;
}

bool aligned_transfer(const DeviceHandle::State& state, const void* buffer, uint32_t length) {
  if (!state.no_buffering) return true;
  const uint32_t sector = sector_of(state.device);
  return state.position % sector == 0 && length % sector == 0 &&
         reinterpret_cast<uintptr_t>(buffer) % sector == 0;
}

// The part of a transfer of `length` at the position that lies inside the device.
uint32_t clamp_to_device(const DeviceHandle::State& state, uint32_t length) {
  if (state.position >= state.device.size_bytes) return 0;
  uint64_t left = state.device.size_bytes - state.position;
  return left < length ? static_cast<uint32_t>(left) : length;
}

// Ends a device transfer: what moved counts, in `*count` and the position, even when a later call
// failed.
bool take_moved(DeviceHandle::State& state, bool ok, size_t moved, uint32_t* count) {
  *count = static_cast<uint32_t>(moved);
  state.position += moved;
  if (!ok) set_last_error_from_errno(errno);
  return ok;
}

}  // namespace

DeviceHandle::DeviceHandle() = default;
DeviceHandle::~DeviceHandle() = default;
DeviceHandle::DeviceHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DeviceHandle::DeviceHandle(DeviceHandle&& other) noexcept = default;
DeviceHandle& DeviceHandle::operator=(DeviceHandle&& other) noexcept = default;

void DeviceHandle::close() {
  state_.reset();
}

DeviceHandle open_device(std::u16string_view path, uint32_t access, uint32_t /*share*/,
                         uint32_t flags) {
  auto state = std::make_unique<DeviceHandle::State>();
  const bool volume_form = starts_with_ignoring_case(path, u"\\\\?\\Volume{") ||
                           starts_with_ignoring_case(path, u"\\\\.\\Volume{");
  std::optional<uint32_t> disk_number = physical_drive_number(path);
  if ((!volume_form && !disk_number) || path.ends_with(u'\\')) {
    set_last_error(kErrorInvalidName);
    return DeviceHandle();
  }
  auto table = read_volume_table();
  if (!table) return DeviceHandle();
  if (volume_form) {
    std::u16string name(path);
    name[2] = u'?';
    const Volume* volume = table->find_guid_path(name);
    if (volume == nullptr) return DeviceHandle();
    state->kind = DeviceHandle::State::Kind::volume;
    state->device = volume->device;
  } else {
    if (*disk_number >= table->devices.disks.size()) {
      set_last_error(kErrorFileNotFound);
      return DeviceHandle();
    }
    state->kind = DeviceHandle::State::Kind::disk;
    state->device = *table->devices.find(table->devices.disks[*disk_number]);
  }
  // A device whose length or number could not be read has nothing to answer with: it fails to
  // open with that error, which its disk and volume records then carry, and no other device is
  // affected.
  if (state->device.attribute_error != kErrorSuccess) {
    set_last_error(state->device.attribute_error);
    return DeviceHandle();
  }
  state->access = access & (kGenericRead | kGenericWrite);
  state->no_buffering = (flags & kFileFlagNoBuffering) != 0;

  const std::string node = device_node(state->device.name);
  struct stat st;
  if (::stat(node.c_str(), &st) != 0) {
    set_last_error_from_errno(errno);
    return DeviceHandle();
  }
  if (state->access != 0) {
    int mode = state->access == (kGenericRead | kGenericWrite) ? O_RDWR
               : state->access == kGenericWrite                ? O_WRONLY
                                                               : O_RDONLY;
    // Block devices bypass the page cache for real; image files standing in for them only
    // get the alignment rules (checked on every transfer).
    if (state->no_buffering && S_ISBLK(st.st_mode)) mode |= O_DIRECT;
    state->fd.reset(open_device_node(node, mode));
    if (!state->fd.valid()) return DeviceHandle();
  }
  return DeviceHandle(std::move(state));
}

bool set_file_pointer(DeviceHandle& handle, int64_t offset) {
  if (!handle.valid()) return fail_with_error(kErrorInvalidHandle);
  if (offset < 0) return fail_with_error(kErrorInvalidParameter);
  handle.state()->position = static_cast<uint64_t>(offset);
  return true;
}

bool read_file(DeviceHandle& handle, void* buffer, uint32_t length, uint32_t* read) {
  *read = 0;
  if (!handle.valid()) return fail_with_error(kErrorInvalidHandle);
  DeviceHandle::State& state = *handle.state();
  if (!state.fd.valid() || (state.access & kGenericRead) == 0)
    return fail_with_error(kErrorAccessDenied);
  if (!aligned_transfer(state, buffer, length)) return fail_with_error(kErrorInvalidParameter);
  auto* start = static_cast<uint8_t*>(buffer);
  size_t moved = 0;
  const bool ok =
      transfer_fully(start, clamp_to_device(state, length), moved, [&](uint8_t* p, size_t left) {
        return ::pread(state.fd.get(), p, left,
                       static_cast<off_t>(state.position + static_cast<uint64_t>(p - start)));
      });
  return take_moved(state, ok, moved, read);
}

bool write_file(DeviceHandle& handle, const void* data, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!handle.valid()) return fail_with_error(kErrorInvalidHandle);
  DeviceHandle::State& state = *handle.state();
  if (!state.fd.valid() || (state.access & kGenericWrite) == 0)
    return fail_with_error(kErrorAccessDenied);
  if (!aligned_transfer(state, data, length)) return fail_with_error(kErrorInvalidParameter);
  const auto* start = static_cast<const uint8_t*>(data);
  size_t moved = 0;
  const bool ok = transfer_fully(
      start, clamp_to_device(state, length), moved, [&](const uint8_t* p, size_t left) {
        return ::pwrite(state.fd.get(), p, left,
                        static_cast<off_t>(state.position + static_cast<uint64_t>(p - start)));
      });
  return take_moved(state, ok, moved, written);
}

bool flush_file_buffers(DeviceHandle& handle) {
  if (!handle.valid()) return fail_with_error(kErrorInvalidHandle);
  DeviceHandle::State& state = *handle.state();
  if (!state.fd.valid() || (state.access & kGenericWrite) == 0)
    return fail_with_error(kErrorAccessDenied);
  while (::fsync(state.fd.get()) != 0) {
    if (errno != EINTR) {
      set_last_error_from_errno(errno);
      return false;
    }
  }
  return true;
}

}  // namespace korven::platform
