// The exports of the screens before any pool is touched: disks and volumes, and member images.

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "control/elevation.h"
#include "windows/disk_inventory.h"
#include "windows/image_scan.h"
#include "windows/volume_inventory.h"

namespace korven {
namespace {

// The scan export's limits: entries looked at over all roots, and folder depth.
constexpr size_t kScanMaxEntries = 4096;
constexpr size_t kScanMaxDepth = 4;

// Writes one partition object with its keys in the order the interface header documents. A string
// field that is not valid UTF-16 makes append_json_string throw, and run_export turns that into an
// error document for the whole call.
void append_partition(std::string& doc, const PartitionInfo& partition) {
  doc += "{\"number\":";
  append_json_u64(doc, partition.number);
  doc += ",\"offsetBytes\":";
  append_json_u64(doc, static_cast<uint64_t>(partition.offset_bytes));
  doc += ",\"lengthBytes\":";
  append_json_u64(doc, static_cast<uint64_t>(partition.length_bytes));
  doc += ",\"style\":";
  append_json_u64(doc, partition.style);
  doc += ",\"partitionGuid\":";
  append_json_string(doc, partition.partition_guid);
  doc += ",\"type\":";
  append_json_string(doc, partition.type);
  doc += ",\"name\":";
  append_json_string(doc, partition.name);
  doc.push_back('}');
}

// The partitions are written in the vector's order, with a comma before every element but the
// first, so a disk with no partitions gives "partitions":[].
void append_disk(std::string& doc, const DiskInfo& disk) {
  doc += "{\"number\":";
  append_json_u64(doc, disk.number);
  doc += ",\"totalBytes\":";
  // An absent size or signature is written as JSON null rather than 0, so a reader can tell an
  // unknown value from a real zero.
  append_json_optional_u64(doc, disk.total_bytes);
  doc += ",\"partitionStyle\":";
  append_json_u64(doc, disk.partition_style);
  doc += ",\"diskGuid\":";
  append_json_string(doc, disk.disk_guid);
  doc += ",\"mbrSignature\":";
  append_json_optional_u32(doc, disk.mbr_signature);
  doc += ",\"queryError\":";
  append_json_string(doc, disk.query_error);
  doc += ",\"partitions\":[";
  for (size_t i = 0; i < disk.partitions.size(); ++i) {
    if (i > 0) doc.push_back(',');
    append_partition(doc, disk.partitions[i]);
  }
  doc += "]}";
}

void append_volume(std::string& doc, const VolumeInfo& volume) {
  doc += "{\"guidPath\":";
  append_json_string(doc, volume.guid_path);
  doc += ",\"mountPaths\":";
  append_json_string_array(doc, volume.mount_paths);
  doc += ",\"label\":";
  append_json_string(doc, volume.label);
  doc += ",\"filesystem\":";
  append_json_string(doc, volume.file_system);
  doc += ",\"driveType\":";
  append_json_u64(doc, volume.drive_type);
  doc += ",\"totalBytes\":";
  append_json_optional_u64(doc, volume.total_bytes);
  doc += ",\"freeBytes\":";
  append_json_optional_u64(doc, volume.free_bytes);
  doc += ",\"diskNumber\":";
  append_json_optional_u32(doc, volume.disk_number);
  doc += ",\"partitionNumber\":";
  append_json_optional_u32(doc, volume.partition_number);
  doc += ",\"extentCount\":";
  append_json_u64(doc, volume.extent_count);
  doc += ",\"queryError\":";
  append_json_string(doc, volume.query_error);
  doc.push_back('}');
}

void append_image(std::string& doc, const ImageInfo& image) {
  doc += "{\"path\":";
  append_json_string(doc, image.path);
  doc += ",\"bytes\":";
  append_json_u64(doc, image.bytes);
  doc += ",\"poolId\":";
  append_json_string(doc, image.pool_id);
  doc += ",\"memberIndex\":";
  append_json_u64(doc, image.member_index);
  doc += ",\"memberCount\":";
  append_json_u64(doc, image.member_count);
  doc += ",\"encrypted\":";
  append_json_bool(doc, image.encrypted);
  doc.push_back('}');
}

}  // namespace
}  // namespace korven

using namespace korven;

// The whole document is built in memory before it is returned, and run_export copies it into task
// memory afterwards. A throw while listing or writing therefore leaves the caller with an error
// document and never a partial result.
extern "C" int32_t korven_bridge_inventory(char** out) {
  return run_export(out, [] {
    // The disks are listed before the volumes are enumerated.
    std::vector<DiskInfo> disks = list_disks();
    std::vector<VolumeInfo> volumes = list_volumes();
    std::string doc = "{\"disks\":[";
    for (size_t i = 0; i < disks.size(); ++i) {
      if (i > 0) doc.push_back(',');
      append_disk(doc, disks[i]);
    }
    doc += "],\"volumes\":[";
    for (size_t i = 0; i < volumes.size(); ++i) {
      if (i > 0) doc.push_back(',');
      append_volume(doc, volumes[i]);
    }
    doc += "],\"partitionElevated\":";
    // Elevation is read once per call, after both listings, and is only reported here, not
    // enforced.
    append_json_bool(doc, process_is_elevated());
    doc.push_back('}');
    return doc;
  });
}

extern "C" int32_t korven_bridge_scan_images(const char16_t* root, int32_t recursive, char** out) {
  // The lambda captures the arguments by reference and runs inside run_export, so a null `out`
  // returns before `root` is ever read.
  return run_export(out, [&] {
    // A null or empty root means the default roots.
    std::vector<std::u16string> roots;
    // Emptiness is tested here because read_wide_argument, with its required flag set, refuses an
    // empty text as "scan root is empty". Testing first lets an empty root fall through to the
    // default roots instead.
    if (root != nullptr && root[0] != u'\0') {
      roots.push_back(read_wide_argument(root, "scan root", true));
    }
    // Any non-zero flag counts as recursive, for example 2 or -1 as well as 1. The scanner itself
    // applies the limits of 4,096 entries and depth 4.
    ScanResult result = scan_member_images(roots, recursive != 0, kScanMaxEntries, kScanMaxDepth);
    std::string doc = "{\"images\":[";
    for (size_t i = 0; i < result.images.size(); ++i) {
      if (i > 0) doc.push_back(',');
      append_image(doc, result.images[i]);
    }
    // Failures of single roots go out as strings in "errors" without failing the call, and
    // "truncated" reports whether the entry limit cut the scan short.
    doc += "],\"errors\":";
    append_json_string_array(doc, result.errors);
    doc += ",\"truncated\":";
    append_json_bool(doc, result.truncated);
    doc.push_back('}');
    return doc;
  });
}
