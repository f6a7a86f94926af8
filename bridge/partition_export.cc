// The partition export: a preview or change of a disk through the partition helper.

#include <stdexcept>

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "control/partition_request.h"

namespace korven {
namespace {

// The caller's record as the helper's request; the texts are optional arguments.
PartitionRequest partition_request_of(const BridgePartitionRequest* record) {
  // A null record and an action of 5 or more end in the same invalid_argument, before any field is
  // read or the helper is run.
  if (record == nullptr || record->action >= 5) {
    throw std::invalid_argument("invalid partition action");
  }
  PartitionRequest request;
  request.action = record->action;
  // The numbers, offsets and sizes are copied unchecked; the action is the only field
  // range-checked here.
  request.disk_number = record->disk_number;
  request.expected_disk_bytes = record->expected_disk_bytes;
  request.disk_guid = read_wide_argument(record->disk_guid, "disk GUID", false);
  request.partition_number = record->partition_number;
  request.partition_guid = read_wide_argument(record->partition_guid, "partition GUID", false);
  request.partition_offset = record->partition_offset;
  request.partition_bytes = record->partition_bytes;
  request.size_mib = record->size_mib;
  request.drive_letter = record->drive_letter;  // the helper judges it
  request.file_system = read_wide_argument(record->file_system, "file system", false);
  // An empty file system text falls back to NTFS, so a caller that leaves it blank asks for NTFS.
  if (request.file_system.empty()) request.file_system = u"NTFS";
  request.label = read_wide_argument(record->label, "label", false);
  request.disk_token = read_wide_argument(record->disk_token, "disk token", false);
  return request;
}

}  // namespace
}  // namespace korven

using namespace korven;

extern "C" int32_t korven_bridge_partition(const BridgePartitionRequest* request, int32_t apply,
                                           char** out) {
  return run_export(out, [&] {
    // Any nonzero apply counts as true; the helper decides what a preview or a change does with
    // it. The answer holds the helper's summary and disk token as JSON strings, e.g.
    // {"summary":"…","diskToken":"…"}.
    PartitionResult result = run_partition_helper(partition_request_of(request), apply != 0);
    std::string doc = "{\"summary\":";
    append_json_string(doc, result.summary);
    doc += ",\"diskToken\":";
    append_json_string(doc, result.disk_token);
    doc.push_back('}');
    return doc;
  });
}
