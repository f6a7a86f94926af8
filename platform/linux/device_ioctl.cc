// DeviceIoControl over the stand-in devices: each query answers from sysfs (lengths, sector
// sizes, extents) or from the disk's own partition table, in the Windows structure layouts.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/le.h"
#include "platform/device_io.h"
#include "platform/disk_ioctl.h"
#include "platform/linux/device_state.h"
#include "platform/linux/host_file.h"
#include "platform/linux/volume_table.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

namespace io = disk_ioctl;
using Kind = DeviceHandle::State::Kind;

void put_i64(uint8_t* out, size_t offset, int64_t value) {
  put_u64(out, offset, static_cast<uint64_t>(value));
}

void put_entry(uint8_t* out, const TableEntry& entry) {
  std::memset(out, 0, io::kPartitionInfoSize);
  put_u32(out, io::kPiStyle, entry.style);
  put_i64(out, io::kPiStartingOffset, entry.offset);
  put_i64(out, io::kPiLength, entry.length);
  put_u32(out, io::kPiNumber, entry.number);
  if (entry.style == io::kStyleMbr) {
    put_u8(out, io::kPiMbrType, entry.mbr_type);
    put_u8(out, io::kPiMbrBootIndicator, entry.boot ? 1 : 0);
    put_u8(out, io::kPiMbrRecognized, entry.mbr_type != 0 ? 1 : 0);
    put_u32(out, io::kPiMbrHiddenSectors, entry.hidden_sectors);
  } else if (entry.style == io::kStyleGpt) {
    std::memcpy(out + io::kPiGptType, entry.type_guid.data(), 16);
    std::memcpy(out + io::kPiGptId, entry.id_guid.data(), 16);
    put_u64(out, io::kPiGptAttributes, entry.attributes);
    for (size_t i = 0; i < io::kGptNameUnits; ++i) {
      put_u16(out, io::kPiGptName + 2 * i, entry.name[i]);
    }
  }
}

// The partition table of the disk a handle names or lies on, read through the handle's own
// node when it may read, else as the call holds it (or through a read-only open of the disk).
std::optional<PartitionTable> table_of(const DeviceHandle::State& state, const BlockDevice& disk) {
  if (state.kind == Kind::disk && state.fd.valid() && (state.access & kGenericRead) != 0) {
    return read_partition_table(state.fd.get(), disk.size_bytes, disk.logical_sector);
  }
  return held_disk_table(disk);
}

bool partition_info(const DeviceHandle::State& state, uint8_t* out, uint32_t* returned) {
  const BlockDevice& device = state.device;
  TableEntry entry;
  entry.style = io::kStyleRaw;
  entry.length = static_cast<int64_t>(device.size_bytes);
  if (device.kind == BlockDevice::Kind::stacked) return fail_with_error(kErrorInvalidFunction);
  if (device.kind == BlockDevice::Kind::partition) {
    auto devices = read_device_table();
    if (!devices) return false;
    const BlockDevice* disk = devices->find(device.disk);
    if (disk == nullptr) return fail_with_error(kErrorNotReady);
    auto table = table_of(state, *disk);
    if (!table) return false;
    const TableEntry* found = table->find_number(device.partition_number);
    entry.number = device.partition_number;
    entry.offset = static_cast<int64_t>(device.start_bytes);
    if (table->style == io::kStyleGpt) {
      // The kernel shows a partition the GPT does not hold: nothing to describe it by.
      if (found == nullptr) return fail_with_error(kErrorNotFound);
      entry = *found;
    } else if (table->style == io::kStyleMbr) {
      entry.style = io::kStyleMbr;
      if (found != nullptr) entry = *found;
    }
  }
  put_entry(out, entry);
  *returned = io::kPartitionInfoSize;
  return true;
}

bool drive_layout(const DeviceHandle::State& state, uint8_t* out, uint32_t out_size,
                  uint32_t* returned) {
  auto table = table_of(state, state.device);
  if (!table) return false;
  const uint64_t need = io::kLayoutHeaderSize + table->entries.size() * io::kPartitionInfoSize;
  if (out_size < need) return fail_with_error(kErrorInsufficientBuffer);
  std::memset(out, 0, io::kLayoutHeaderSize);
  put_u32(out, io::kLayoutStyle, table->style);
  put_u32(out, io::kLayoutCount, static_cast<uint32_t>(table->entries.size()));
  if (table->style == io::kStyleMbr) {
    put_u32(out, io::kLayoutMbrSignature, table->mbr_signature);
  } else if (table->style == io::kStyleGpt) {
    std::memcpy(out + io::kLayoutGptDiskId, table->disk_guid.data(), 16);
    put_i64(out, io::kLayoutGptUsableOffset, table->usable_offset);
    put_i64(out, io::kLayoutGptUsableLength, table->usable_length);
    put_u32(out, io::kLayoutGptMaxCount, table->max_entries);
  }
  for (size_t i = 0; i < table->entries.size(); ++i) {
    put_entry(out + io::kLayoutEntries + i * io::kPartitionInfoSize, table->entries[i]);
  }
  *returned = static_cast<uint32_t>(need);
  return true;
}

bool disk_extents(const DeviceHandle::State& state, uint8_t* out, uint32_t out_size,
                  uint32_t* returned) {
  if (out_size < io::kSingleExtentSize) return fail_with_error(kErrorInsufficientBuffer);
  auto devices = read_device_table();
  if (!devices) return false;
  auto extents = volume_extents(*devices, state.device);
  if (!extents) return false;
  std::memset(out, 0, io::kExtentsFirst);
  put_u32(out, io::kExtentsCount, static_cast<uint32_t>(extents->size()));
  size_t fitted = 0;
  for (const VolumeExtent& extent : *extents) {
    const size_t at = io::kExtentsFirst + fitted * io::kExtentSize;
    if (at + io::kExtentSize > out_size) break;
    std::memset(out + at, 0, io::kExtentSize);
    put_u32(out, at + io::kExtentDiskNumber, extent.disk_number);
    put_i64(out, at + io::kExtentStartingOffset, extent.offset);
    put_i64(out, at + io::kExtentLength, extent.length);
    ++fitted;
  }
  *returned = static_cast<uint32_t>(io::kExtentsFirst + fitted * io::kExtentSize);
  if (fitted < extents->size()) return fail_with_error(kErrorMoreData);
  return true;
}

bool geometry(const DeviceHandle::State& state, uint8_t* out, uint32_t out_size,
              uint32_t* returned) {
  if (out_size < io::kGeometryAnswerSize) return fail_with_error(kErrorInsufficientBuffer);
  const BlockDevice& device = state.device;
  const uint32_t sector = device.logical_sector;
  std::memset(out, 0, io::kGeometryAnswerSize);
  // The classic translation of 255 heads and 63 sectors per track.
  const uint64_t per_cylinder = 255ull * 63 * (sector != 0 ? sector : 512);
  put_u64(out, io::kGeometryCylinders, device.size_bytes / per_cylinder);
  put_u32(out, io::kGeometryMediaType, device.removable ? io::kMediaRemovable : io::kMediaFixed);
  put_u32(out, io::kGeometryTracksPerCylinder, 255);
  put_u32(out, io::kGeometrySectorsPerTrack, 63);
  put_u32(out, io::kGeometryBytesPerSector, sector);
  put_i64(out, io::kGeometryDiskSize, static_cast<int64_t>(device.size_bytes));
  *returned = io::kGeometryAnswerSize;
  return true;
}

bool alignment(const DeviceHandle::State& state, const uint8_t* in, uint32_t in_size, uint8_t* out,
               uint32_t out_size, uint32_t* returned) {
  if (in == nullptr || in_size < 8) return fail_with_error(kErrorInvalidParameter);
  if (get_u32(in, io::kQueryPropertyId) != io::kStorageAccessAlignmentProperty) {
    return fail_with_error(kErrorNotSupported);
  }
  if (get_u32(in, io::kQueryType) != io::kPropertyStandardQuery) {
    return fail_with_error(kErrorInvalidParameter);
  }
  if (out_size < io::kAlignmentSize) return fail_with_error(kErrorInsufficientBuffer);
  std::memset(out, 0, io::kAlignmentSize);
  put_u32(out, io::kAlignVersion, io::kAlignmentSize);
  put_u32(out, io::kAlignSize, io::kAlignmentSize);
  put_u32(out, io::kAlignBytesPerCacheLine, 64);
  put_u32(out, io::kAlignLogicalSector, state.device.logical_sector);
  put_u32(out, io::kAlignPhysicalSector, state.device.physical_sector);
  *returned = io::kAlignmentSize;
  return true;
}

// The lock is an exclusive claim of the volume: an exclusive flock on the open node (which any
// second locker, image file or device, runs into) and, for a block device, an O_EXCL open,
// which the kernel refuses while the device is mounted or claimed by anyone else.
bool lock_volume(DeviceHandle::State& state) {
  if (state.kind != Kind::volume) return fail_with_error(kErrorInvalidFunction);
  if (!state.fd.valid()) return fail_with_error(kErrorAccessDenied);
  if (state.locked) return true;
  while (::flock(state.fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail_with_error(kErrorAccessDenied);
    set_last_error_from_errno(errno);
    return false;
  }
  struct stat st;
  if (::fstat(state.fd.get(), &st) == 0 && S_ISBLK(st.st_mode)) {
    const int claim = open_device_node(device_node(state.device.name), O_RDONLY | O_EXCL);
    if (claim < 0) {
      const uint32_t error = last_error();
      ::flock(state.fd.get(), LOCK_UN);
      return fail_with_error(error == kErrorBusy ? kErrorAccessDenied : error);
    }
    state.claim_fd.reset(claim);
  }
  state.locked = true;
  return true;
}

}  // namespace

bool device_io_control(DeviceHandle& handle, uint32_t code, const void* in, uint32_t in_size,
                       void* out, uint32_t out_size, uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  uint32_t ignored = 0;
  if (returned == nullptr) returned = &ignored;
  if (!handle.valid()) return fail_with_error(kErrorInvalidHandle);
  DeviceHandle::State& state = *handle.state();
  const uint32_t need = io::required_access(code);
  if (((need & io::kAccessRead) != 0 && (state.access & kGenericRead) == 0) ||
      ((need & io::kAccessWrite) != 0 && (state.access & kGenericWrite) == 0)) {
    return fail_with_error(kErrorAccessDenied);
  }
  auto* bytes = static_cast<uint8_t*>(out);
  if (bytes == nullptr) out_size = 0;
  switch (code) {
    case io::kLockVolume:
      return lock_volume(state);
    case io::kGetLengthInfo:
      if (out_size < io::kLengthInfoSize) return fail_with_error(kErrorInsufficientBuffer);
      put_i64(bytes, 0, static_cast<int64_t>(state.device.size_bytes));
      *returned = io::kLengthInfoSize;
      return true;
    case io::kGetDriveGeometryEx:
      return geometry(state, bytes, out_size, returned);
    case io::kGetPartitionInfoEx:
      if (out_size < io::kPartitionInfoSize) return fail_with_error(kErrorInsufficientBuffer);
      return partition_info(state, bytes, returned);
    case io::kGetDriveLayoutEx:
      if (state.kind != Kind::disk) return fail_with_error(kErrorInvalidFunction);
      return drive_layout(state, bytes, out_size, returned);
    case io::kGetVolumeDiskExtents:
      if (state.kind != Kind::volume) return fail_with_error(kErrorInvalidFunction);
      return disk_extents(state, bytes, out_size, returned);
    case io::kStorageQueryProperty:
      return alignment(state, static_cast<const uint8_t*>(in), in_size, bytes, out_size, returned);
    default:
      return fail_with_error(kErrorInvalidFunction);
  }
}

}  // namespace korven::platform
