#ifndef KORVEN_BRIDGE_KORVEN_BRIDGE_H_
#define KORVEN_BRIDGE_KORVEN_BRIDGE_H_

// The module's whole outside interface: sixteen C functions. Text arguments are NUL-terminated
// UTF-16 strings (char16_t); counts and lengths are 32-bit unsigned; flags are 32-bit integers,
// non-zero meaning true; a drive is one UTF-16 unit passed in the low 16 bits of a 32-bit value.
//
// Every function but korven_bridge_free takes as its last parameter `out`, which receives one
// compact, NUL-terminated UTF-8 JSON document allocated with the task allocator:
//   - return 0: `*out` is the result document;
//   - return 1 with `*out` non-null: `*out` is an error document {"error":"<message>"};
//   - return 1 with `*out` null: no document could be produced (a null `out` always gives this,
//     and nothing else is done).
// The caller owns the document and releases it with korven_bridge_free. No exception leaves
// these functions; the module keeps nothing between calls.

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The caller's record of a partition preview or change: little-endian, natural alignment,
// 96 bytes. Text pointers may be null (an empty text).
typedef struct BridgePartitionRequest {
  uint32_t action;  // 0 InitializeGpt, 1 CreateAndFormat, 2 Format, 3 Remove, 4 ChangeLetter
  uint32_t disk_number;
  uint64_t expected_disk_bytes;
  const char16_t* disk_guid;
  uint32_t partition_number;
  uint32_t reserved0;
  const char16_t* partition_guid;
  uint64_t partition_offset;
  uint64_t partition_bytes;
  uint64_t size_mib;
  uint16_t drive_letter;  // one UTF-16 unit; 0 for none
  uint16_t reserved1[3];
  const char16_t* file_system;
  const char16_t* label;
  const char16_t* disk_token;
} BridgePartitionRequest;

int32_t korven_bridge_inventory(char** out);
int32_t korven_bridge_scan_images(const char16_t* root, int32_t recursive, char** out);
int32_t korven_bridge_load_config(const char16_t* config_path, char** out);
int32_t korven_bridge_save_config(const char16_t* config_path, uint32_t drive,
                                  const char16_t* const* member_paths, uint32_t member_count,
                                  int32_t require_encrypted, char** out);
int32_t korven_bridge_save_named_config(const char16_t* config_path, const char16_t* pool_name,
                                        uint32_t drive, const char16_t* const* member_paths,
                                        uint32_t member_count, int32_t require_encrypted,
                                        char** out);
int32_t korven_bridge_config_is_encrypted(const char16_t* config_path, char** out);
int32_t korven_bridge_discover_config(const char16_t* config_path, char** out);
int32_t korven_bridge_format_v6(const char16_t* const* member_paths, const uint64_t* member_sizes,
                                uint32_t member_count, const char16_t* password,
                                uint32_t password_length, char** out);
int32_t korven_bridge_grow_v6(const char16_t* const* source_paths,
                              const char16_t* const* destination_paths, const uint64_t* new_sizes,
                              uint32_t member_count, const char16_t* password,
                              uint32_t password_length, char** out);
int32_t korven_bridge_mount_config(const char16_t* config_path, uint32_t drive,
                                   const char16_t* const* member_paths, uint32_t member_count,
                                   int32_t require_encrypted, const char16_t* password,
                                   uint32_t password_length, char** out);
int32_t korven_bridge_mount_named_config(const char16_t* config_path, const char16_t* pool_name,
                                         uint32_t drive, const char16_t* const* member_paths,
                                         uint32_t member_count, int32_t require_encrypted,
                                         const char16_t* password, uint32_t password_length,
                                         char** out);
int32_t korven_bridge_verify_config(const char16_t* config_path, const char16_t* password,
                                    uint32_t password_length, char** out);
int32_t korven_bridge_unmount(uint32_t drive, char** out);
int32_t korven_bridge_mounts(char** out);
int32_t korven_bridge_partition(const BridgePartitionRequest* request, int32_t apply, char** out);

// Releases a document of the functions above; null is allowed. Never fails.
void korven_bridge_free(char* document);

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(void*) == 8, "the exported record assumes 64-bit pointers");
static_assert(sizeof(BridgePartitionRequest) == 96);
static_assert(offsetof(BridgePartitionRequest, disk_guid) == 16);
static_assert(offsetof(BridgePartitionRequest, partition_number) == 24);
static_assert(offsetof(BridgePartitionRequest, partition_guid) == 32);
static_assert(offsetof(BridgePartitionRequest, size_mib) == 56);
static_assert(offsetof(BridgePartitionRequest, drive_letter) == 64);
static_assert(offsetof(BridgePartitionRequest, file_system) == 72);
static_assert(offsetof(BridgePartitionRequest, disk_token) == 88);
#endif

#endif  // KORVEN_BRIDGE_KORVEN_BRIDGE_H_
