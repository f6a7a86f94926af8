#ifndef KORVEN_CONTROL_PARTITION_REQUEST_H_
#define KORVEN_CONTROL_PARTITION_REQUEST_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace korven {

// The partition operation; the script knows each by the name partition_action_name gives.
enum class PartitionAction : uint32_t {
  InitializeGpt = 0,
  CreateAndFormat = 1,
  Format = 2,
  Remove = 3,
  ChangeLetter = 4,
};

// A partition operation with the values the user saw.
struct PartitionRequest {
  uint32_t action = 0;               // a PartitionAction
  uint32_t disk_number = 0;          // Windows disk number
  uint64_t expected_disk_bytes = 0;  // disk size as shown; must be non-zero
  std::u16string disk_guid;          // GPT disk GUID as shown; empty for InitializeGpt
  uint32_t partition_number = 0;     // target partition
  std::u16string partition_guid;     // GPT partition GUID of the target partition
  uint64_t partition_offset = 0;     // bytes
  uint64_t partition_bytes = 0;      // bytes
  uint64_t size_mib = 0;             // size of the partition to create
  char16_t drive_letter = 0;         // 0 for none
  std::u16string file_system;
  std::u16string label;
  std::u16string disk_token;  // from the preview; required to apply
};

// What the partition helper answered.
struct PartitionResult {
  std::u16string summary;     // text for the user
  std::u16string disk_token;  // 1 to 4,096 Base64 characters
};

// Returns the script's name of `action`: "InitializeGpt", "CreateAndFormat", "Format", "Remove"
// or "ChangeLetter". Throws std::invalid_argument "unknown partition operation" for any other
// value.
std::u16string partition_action_name(uint32_t action);

// Checks a request before anything is touched, in a fixed order; the first broken rule decides.
// Throws std::invalid_argument with the rule's message, and, when `apply`, std::runtime_error
// "run Korven Manager as Administrator to change partitions" in a process that is not elevated
// (after every other rule).
void validate_partition_request(const PartitionRequest& request, bool apply);

// Returns the helper's output as UTF-8 for a failure message; "partition helper failed" when
// the conversion yields nothing (empty text, or text with an unpaired surrogate).
std::string partition_failure_text_utf8(std::u16string_view text);

// Takes the disk identity token lines out of `text`: every "KORVEN_DISK_TOKEN=" at the start of
// the text or right after a line feed is erased with its value and the run of CR and LF after
// it. The first value of 1 to 4,096 Base64 characters (A-Z, a-z, 0-9, "+", "/", "=") is the
// token; later ones and bad ones are dropped with their lines. Returns the token, empty when
// none was found. A marker inside a line stays in the text.
std::u16string take_disk_token_lines(std::u16string& text);

// Validates the request, makes sure the script beside the module is the one this build pins,
// runs it with Windows PowerShell and returns its summary and disk token. A preview (`apply`
// false) runs under a 60 s deadline and a 1 MiB output cap and is terminated at either; an
// apply passes "-Apply", needs a preview token and an elevated process, and is never
// interrupted: it ends when the script ends.
// Throws std::invalid_argument for request problems, std::system_error for failed Windows calls
// and std::runtime_error for everything else, each with its fixed message.
PartitionResult run_partition_helper(const PartitionRequest& request, bool apply);

}  // namespace korven

#endif  // KORVEN_CONTROL_PARTITION_REQUEST_H_
