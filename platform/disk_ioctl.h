#ifndef KORVEN_PLATFORM_DISK_IOCTL_H_
#define KORVEN_PLATFORM_DISK_IOCTL_H_

#include <cstddef>
#include <cstdint>

// The control codes device_io_control() answers and the byte layouts of their answers, as
// Windows lays them out on 64-bit machines. The platform writes these structures and the
// callers above read them, both through these offsets and common/le.h, never by casting.
namespace korven::platform::disk_ioctl {

// Control codes. Bits 14 and 15 are the access the handle needs: 1 read, 2 write, 0 any.
inline constexpr uint32_t kLockVolume = 0x00090018;          // FSCTL_LOCK_VOLUME
inline constexpr uint32_t kGetPartitionInfoEx = 0x00070048;  // IOCTL_DISK_GET_PARTITION_INFO_EX
inline constexpr uint32_t kGetDriveLayoutEx = 0x00070050;    // IOCTL_DISK_GET_DRIVE_LAYOUT_EX
inline constexpr uint32_t kGetLengthInfo = 0x0007405C;       // IOCTL_DISK_GET_LENGTH_INFO
inline constexpr uint32_t kGetDriveGeometryEx = 0x000700A0;  // IOCTL_DISK_GET_DRIVE_GEOMETRY_EX
inline constexpr uint32_t kGetVolumeDiskExtents =
    0x00560000;  // IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS
inline constexpr uint32_t kStorageQueryProperty = 0x002D1400;  // IOCTL_STORAGE_QUERY_PROPERTY

inline constexpr uint32_t kAccessRead = 1;
inline constexpr uint32_t kAccessWrite = 2;
inline constexpr uint32_t required_access(uint32_t code) {
  return (code >> 14) & 3;
}

// Partition styles.
inline constexpr uint32_t kStyleMbr = 0;
inline constexpr uint32_t kStyleGpt = 1;
inline constexpr uint32_t kStyleRaw = 2;

// PARTITION_INFORMATION_EX, 144 bytes; also the element of a drive layout.
inline constexpr size_t kPartitionInfoSize = 144;
inline constexpr size_t kPiStyle = 0;              // u32
inline constexpr size_t kPiStartingOffset = 8;     // i64
inline constexpr size_t kPiLength = 16;            // i64
inline constexpr size_t kPiNumber = 24;            // u32
inline constexpr size_t kPiRewrite = 28;           // u8
inline constexpr size_t kPiIsService = 29;         // u8
inline constexpr size_t kPiMbrType = 32;           // u8
inline constexpr size_t kPiMbrBootIndicator = 33;  // u8
inline constexpr size_t kPiMbrRecognized = 34;     // u8
inline constexpr size_t kPiMbrHiddenSectors = 36;  // u32
inline constexpr size_t kPiMbrPartitionId = 40;    // GUID
inline constexpr size_t kPiGptType = 32;           // GUID
inline constexpr size_t kPiGptId = 48;             // GUID
inline constexpr size_t kPiGptAttributes = 64;     // u64
inline constexpr size_t kPiGptName = 72;           // 36 UTF-16 units
inline constexpr size_t kGptNameUnits = 36;

// DRIVE_LAYOUT_INFORMATION_EX: a 48-byte header, then PartitionCount partition entries.
inline constexpr size_t kLayoutHeaderSize = 48;
inline constexpr size_t kLayoutStyle = 0;             // u32
inline constexpr size_t kLayoutCount = 4;             // u32
inline constexpr size_t kLayoutMbrSignature = 8;      // u32
inline constexpr size_t kLayoutMbrChecksum = 12;      // u32
inline constexpr size_t kLayoutGptDiskId = 8;         // GUID
inline constexpr size_t kLayoutGptUsableOffset = 24;  // i64
inline constexpr size_t kLayoutGptUsableLength = 32;  // i64
inline constexpr size_t kLayoutGptMaxCount = 40;      // u32
inline constexpr size_t kLayoutEntries = 48;

// VOLUME_DISK_EXTENTS: u32 count at 0, then 24-byte DISK_EXTENT elements from 8; room for one
// extent is 32 bytes.
inline constexpr size_t kExtentsCount = 0;
inline constexpr size_t kExtentsFirst = 8;
inline constexpr size_t kExtentSize = 24;
inline constexpr size_t kExtentDiskNumber = 0;      // u32
inline constexpr size_t kExtentStartingOffset = 8;  // i64
inline constexpr size_t kExtentLength = 16;         // i64
inline constexpr size_t kSingleExtentSize = 32;

// GET_LENGTH_INFORMATION: one i64.
inline constexpr size_t kLengthInfoSize = 8;

// DISK_GEOMETRY_EX: DISK_GEOMETRY (24 bytes) then DiskSize; 40 bytes with its padding.
inline constexpr size_t kGeometryExSize = 40;
inline constexpr size_t kGeometryCylinders = 0;  // i64
inline constexpr size_t kGeometryMediaType = 8;  // u32
inline constexpr size_t kGeometryTracksPerCylinder = 12;
inline constexpr size_t kGeometrySectorsPerTrack = 16;
inline constexpr size_t kGeometryBytesPerSector = 20;
inline constexpr size_t kGeometryDiskSize = 24;    // i64
inline constexpr size_t kGeometryAnswerSize = 32;  // the bytes a query returns
inline constexpr uint32_t kMediaRemovable = 11;
inline constexpr uint32_t kMediaFixed = 12;

// STORAGE_PROPERTY_QUERY (the input of kStorageQueryProperty): PropertyId, QueryType, one
// spare byte, 12 bytes.
inline constexpr size_t kPropertyQuerySize = 12;
inline constexpr size_t kQueryPropertyId = 0;
inline constexpr size_t kQueryType = 4;
inline constexpr uint32_t kStorageAccessAlignmentProperty = 6;
inline constexpr uint32_t kPropertyStandardQuery = 0;

// STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR, 28 bytes.
inline constexpr size_t kAlignmentSize = 28;
inline constexpr size_t kAlignVersion = 0;
inline constexpr size_t kAlignSize = 4;
inline constexpr size_t kAlignBytesPerCacheLine = 8;
inline constexpr size_t kAlignCacheOffset = 12;
inline constexpr size_t kAlignLogicalSector = 16;
inline constexpr size_t kAlignPhysicalSector = 20;
inline constexpr size_t kAlignSectorOffset = 24;

}  // namespace korven::platform::disk_ioctl

#endif  // KORVEN_PLATFORM_DISK_IOCTL_H_
