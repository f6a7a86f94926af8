#include <stdexcept>

#include "control/elevation.h"
#include "control/partition_request.h"

namespace korven {
namespace {

constexpr uint64_t kMaxSizeMib = uint64_t{1} << 44;
constexpr size_t kMaxLabelUnits = 32;

bool label_unit_is_invalid(char16_t c) {
  if (c < 0x20) return true;
  for (char16_t bad : std::u16string_view(u"\"*/:<>?\\|")) {
    if (c == bad) return true;
  }
  return false;
}

}  // namespace

std::u16string partition_action_name(uint32_t action) {
  switch (static_cast<PartitionAction>(action)) {
    case PartitionAction::InitializeGpt:
      return u"InitializeGpt";
    case PartitionAction::CreateAndFormat:
      return u"CreateAndFormat";
    case PartitionAction::Format:
      return u"Format";
    case PartitionAction::Remove:
      return u"Remove";
    case PartitionAction::ChangeLetter:
      return u"ChangeLetter";
  }
  throw std::invalid_argument("unknown partition operation");
}

void validate_partition_request(const PartitionRequest& r, bool apply) {
  partition_action_name(r.action);
  const auto action = static_cast<PartitionAction>(r.action);
  if (r.expected_disk_bytes == 0)
    throw std::invalid_argument("partition action needs a disk size snapshot");

  if (action == PartitionAction::InitializeGpt) {
    if (!r.disk_guid.empty())
      throw std::invalid_argument("RAW disk initialization must not have a GPT GUID");
  } else {
    if (r.disk_guid.empty())
      throw std::invalid_argument("partition action needs the target GPT disk GUID");
    if (action == PartitionAction::Format || action == PartitionAction::Remove ||
        action == PartitionAction::ChangeLetter) {
      // The offset is the script's to compare; a partition may start anywhere.
      if (r.partition_number == 0 || r.partition_guid.empty() || r.partition_bytes == 0) {
        throw std::invalid_argument("partition action needs the target partition identity");
      }
    }
    if (action == PartitionAction::CreateAndFormat || action == PartitionAction::ChangeLetter) {
      const char16_t letter = static_cast<char16_t>(r.drive_letter & ~char16_t{0x20});
      if (letter < u'A' || letter > u'Z')
        throw std::invalid_argument("select an unused A-Z drive letter");
    }
    if (action == PartitionAction::CreateAndFormat || action == PartitionAction::Format) {
      if (r.file_system != u"NTFS" && r.file_system != u"exFAT" && r.file_system != u"FAT32") {
        throw std::invalid_argument("file system must be NTFS, exFAT, or FAT32");
      }
    }
    if (action == PartitionAction::CreateAndFormat && r.size_mib >= kMaxSizeMib) {
      throw std::invalid_argument("partition size is too large");
    }
  }

  if (r.label.size() > kMaxLabelUnits) throw std::invalid_argument("volume label is too long");
  for (char16_t c : r.label) {
    if (label_unit_is_invalid(c))
      throw std::invalid_argument("volume label contains an invalid character");
  }
  if (!apply) return;
  if (r.disk_token.empty())
    throw std::invalid_argument("partition action needs a fresh preview token");
  if (!process_is_elevated()) {
    throw std::runtime_error("run Korven Manager as Administrator to change partitions");
  }
}

}  // namespace korven
