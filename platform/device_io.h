#ifndef KORVEN_PLATFORM_DEVICE_IO_H_
#define KORVEN_PLATFORM_DEVICE_IO_H_

#include <cstdint>
#include <memory>
#include <string_view>

// Volumes and physical drives opened as devices, with the Windows calls made on such handles:
// CreateFileW (OPEN_EXISTING), DeviceIoControl, SetFilePointerEx, ReadFile, WriteFile and
// FlushFileBuffers. Every call that fails returns false (or an invalid handle) and sets the
// thread's last Windows error; nothing here throws. Volumes and disk numbers are those of
// volume_api.h; the answers of device_io_control() are laid out as disk_ioctl.h says.
namespace korven::platform {

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;
inline constexpr uint32_t kFileShareDelete = 0x4;
inline constexpr uint32_t kFileFlagNoBuffering = 0x20000000u;

// One open device. Move-only; the destructor closes it, which also gives up a volume lock.
class DeviceHandle {
 public:
  struct State;

  DeviceHandle();
  ~DeviceHandle();
  DeviceHandle(DeviceHandle&& other) noexcept;
  DeviceHandle& operator=(DeviceHandle&& other) noexcept;
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  bool valid() const { return state_ != nullptr; }
  void close();

  State* state() const { return state_.get(); }

 private:
  explicit DeviceHandle(std::unique_ptr<State> state);
  friend DeviceHandle open_device(std::u16string_view, uint32_t, uint32_t, uint32_t);
  std::unique_ptr<State> state_;
};

// Opens "\\?\Volume{GUID}" (or "\\.\Volume{GUID}"; no trailing backslash, which would name the
// volume's root folder) or "\\.\PhysicalDrive" followed by a disk number in decimal without
// leading zeros. `access` is 0 or kGenericRead and/or kGenericWrite: with 0 the device is only
// looked at (it must exist), so queries that need no access still answer. `share` is accepted
// and not enforced: what keeps others off a volume is kLockVolume. kFileFlagNoBuffering in
// `flags` bypasses the cache: transfers whose offset, length or buffer address is not a
// multiple of the logical sector size then fail with ERROR_INVALID_PARAMETER (87).
// Errors: another path form ERROR_INVALID_NAME (123); no such volume or disk, or a GUID two
// volumes share, ERROR_FILE_NOT_FOUND (2); the node's own open errors (ERROR_ACCESS_DENIED...).
DeviceHandle open_device(std::u16string_view path, uint32_t access, uint32_t share, uint32_t flags);

// DeviceIoControl with one of the codes of disk_ioctl.h; `returned` receives the bytes stored.
// A code whose access bits the handle lacks fails with ERROR_ACCESS_DENIED (5); an output
// buffer too small for the answer with ERROR_INSUFFICIENT_BUFFER (122), except the disk-extent
// query, which stores the extent count and the extents that fit and fails with ERROR_MORE_DATA
// (234); a code the handle's kind does not answer, or an unknown code, with
// ERROR_INVALID_FUNCTION (1). kLockVolume takes the volume for this handle alone: a second
// lock of the same volume, or a lock of a volume whose file system is mounted, fails with
// ERROR_ACCESS_DENIED (5) until this handle is closed.
bool device_io_control(DeviceHandle& handle, uint32_t code, const void* in, uint32_t in_size,
                       void* out, uint32_t out_size, uint32_t* returned);

// SetFilePointerEx from the start. A negative offset fails with ERROR_INVALID_PARAMETER.
bool set_file_pointer(DeviceHandle& handle, int64_t offset);

// ReadFile / WriteFile at the handle's position, which then advances by the count transferred.
// A transfer is cut at the end of the device (the count tells how much was moved).
bool read_file(DeviceHandle& handle, void* buffer, uint32_t length, uint32_t* read);
bool write_file(DeviceHandle& handle, const void* data, uint32_t length, uint32_t* written);

// FlushFileBuffers: returns once every completed write is on stable storage. Needs write access.
bool flush_file_buffers(DeviceHandle& handle);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_DEVICE_IO_H_
