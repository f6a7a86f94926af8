#ifndef KORVEN_BRIDGE_KORVEN_BRIDGE_H_
#define KORVEN_BRIDGE_KORVEN_BRIDGE_H_

// The module's whole outside interface: sixteen C functions. Text arguments are NUL-terminated
// UTF-16 strings (char16_t); counts and lengths are 32-bit unsigned; flags are 32-bit integers,
// non-zero meaning true; a drive is one UTF-16 unit passed in the low 16 bits of a 32-bit value.
//
// Languages: the header compiles as C11 or later and as C++14 or later (C++11 lacks nothing it
// uses either); C needs <uchar.h> for char16_t. Both check the record layout below at compile
// time.
//
// Calling convention: the platform's C convention, declared here without any attribute. The
// module is 64-bit only, where Windows has a single convention (the x64 one), so __cdecl and
// __stdcall in a caller's declaration make no difference; a 32-bit caller cannot load it.
//
// Strings from C++ on Windows: wchar_t is UTF-16 there but a type distinct from char16_t, so pass
// a wide string through a cast, e.g.
//   const wchar_t* path = L"C:\\Korven\\pool.json";
//   korven_bridge_load_config(reinterpret_cast<const char16_t*>(path), &doc);
// (std::wstring::c_str() the same way). C callers on Windows may pass wchar_t strings as they are.
//
// Every function but korven_bridge_free takes as its last parameter `out`, which receives one
// compact, NUL-terminated UTF-8 JSON document allocated with the task allocator:
//   - return 0: `*out` is the result document;
//   - return 1 with `*out` non-null: `*out` is an error document {"error":"<message>"}, the
//     message being the failure's own text ("Unknown error" when it has none, "Unknown native
//     error" for a failure the module cannot describe);
//   - return 1 with `*out` null: no document could be produced (a null `out` always gives this,
//     and nothing else is done).
// The caller owns the document and releases it with korven_bridge_free. No exception leaves
// these functions; the module keeps nothing between calls, and calls may run at once on several
// threads (files they share, such as member images opened without sharing, make one of them
// fail with an ordinary error document).
//
// Arguments, common to all functions:
//   - A text is read up to its NUL; a required text that is null gives the error
//     "<name> is missing", an empty one "<name> is empty", and one of 32,767 units or more
//     "<name> is too long", where <name> is the argument's name in the notes below ("config
//     path", "pool name", "member path", ...).
//   - Every path is a Windows path (drive letter, `\` or `/` separators; relative paths are made
//     absolute against the current directory, except the members given to the save functions,
//     which are taken relative to the config file's folder). The module reaches the host through
//     its drive table (see the README): a path on a drive the table does not name cannot be
//     opened.
//   - A path that Windows' name rules refuse (for example a file name ending in a period or a
//     space, a device name such as NUL.img or COM1.json, or a name holding ? or *) names no file
//     on either build. The rules read the text as given, before it is made absolute or normal:
//     device forms other than "\\?\" ("\\.\", "//?/", "//./") name no file, and behind "\\?\"
//     every name is taken as written, so "." or ".." there is refused, not resolved. Where a
//     function checks a path before using it, the answer is that function's prefix (given in its
//     notes) followed by the system's text for the error ERROR_INVALID_NAME (123): on Windows the
//     system's own message, in its language (Wine's is "Invalid name."); in the Linux build "The
//     filename, directory name, or volume label syntax is incorrect.".
//   - A member list is `count` pointers to paths: a null array or a count outside 1 to 16 gives
//     "member list needs 1 to 16 paths"; each entry is a required "member path".
//   - A password is `password_length` UTF-16 units at `password`, not NUL-terminated and never
//     kept. Null with length 0 means no password; a non-null pointer with length 0 gives
//     "password length is zero"; a null pointer with a length, or a length above 4,096, gives
//     "password pointer or length is invalid"; a NUL within the length "password contains a
//     null character"; an unpaired surrogate "password is not valid Unicode".
//   - A drive a-z is upper-cased; anything but a letter gives "drive must be an A-Z letter".
//
// Documents: keys come in the order listed below; numbers are unsigned decimals; "null" stands
// for an absent number where a type says "or null"; a drive is written as the upper-case letter
// and a colon ("K:"); paths in documents are Windows paths.
//
// Member images: a v6 member is at least 402,653,184 bytes (384 MiB), a multiple of 4,096 and
// below 2^63; a pool has 1 to 16 members. The folder of a new image must exist: the module
// creates no folders, and a missing one fails with only "cannot create new member image: <path>".
// On Windows an image's space is allocated when it is created or grown (a volume without room
// fails with "cannot size member image"); the Linux build creates images sparse.
//
// Mount configs store each member relative to the config file's folder when it lies on the same
// drive (so a folder holding a config and its images can move as a whole), else as an absolute
// path; korven_bridge_load_config answers them absolute. A member is never a device namespace
// path: for a config path written "\\?\C:\..." (or "\\?\UNC\server\share\...") the folder is
// taken in its plain form "C:\...", so the members answered can be saved back anywhere.
//
// Pool names: 1 to 32 UTF-16 units (a character beyond the Basic Multilingual Plane counts
// two), with the character rule of a Windows volume label. The rules are checked in this order
// and the first one broken gives the answer:
//   1. the length: "pool name must contain 1 to 32 UTF-16 code units";
//   2. no space (U+0020) first or last, no period last (a leading period is allowed): "pool name
//      cannot start or end with a space or end with a period";
//   3. no control character (below U+0020, or U+007F) and none of < > : / \ | ? * and the double
//      quote: "pool name contains a character not allowed in a Windows volume label"; a
//      surrogate that is not one half of a pair: "pool name contains an invalid UTF-16
//      surrogate pair".
// They apply to the "pool name" argument of korven_bridge_save_named_config (where an empty text
// is first "pool name is empty") and to the "name" of every mount config file read, whose
// message is then the rule's alone, without the reader's "invalid Korven mount config at byte"
// prefix. korven_bridge_mount_named_config does not check its "pool name" against them (see
// there).
//
// Calls that block: every call runs on the caller's thread, so call these off a user interface
// thread. An encrypted pool costs a key derivation (PBKDF2-HMAC-SHA256 over the rounds its header
// names, 600,000 for a pool formatted here: about half a second on a current machine) once in
// korven_bridge_format_v6 and korven_bridge_verify_config, and three times in korven_bridge_grow_v6
// (the source's check, the copy, the copy's check); verify and grow also read every data block of
// the pool, and grow copies every member, so they take as long as the pool is large.
// korven_bridge_discover_config waits up to 30 seconds for its tool, the mount functions up to 30
// seconds for the same tool and 10 more for the drive, korven_bridge_unmount up to 10 seconds, a
// partition preview up to 60 seconds; a partition change waits for the script without limit.
//
// Capacity: each member adds its own share. A member keeps its first 256 MiB for headers,
// journal and checkpoints, and a v6 pool keeps checksums for every 510 data blocks of 4 KiB in
// two more; so one 384 MiB member gives 133,693,440 bytes (127.5 MiB), two give 267,386,880
// (255 MiB), and larger members about (size - 256 MiB) x 510 / 512. The exact figure of a pool
// is the "capacity" korven_bridge_verify_config answers.
//
// Passwords: the module itself opens encrypted pools in korven_bridge_verify_config and
// korven_bridge_grow_v6, which answer "invalid pool password or encrypted header" for a wrong
// password. Without a password, verify and the mount functions answer "encrypted pool requires
// its password", grow "encrypted pool requires a password"; a password for a plain pool gives
// "password supplied for an unencrypted pool" in verify and mount, and is ignored by grow.
// Mounting leaves the pool to "korven-mount.exe": when it ends with exit code 5 after being given
// a password, the mount functions answer "invalid Korven password or encrypted header".
//
// Sibling programs: korven_bridge_discover_config and the mount functions run "korvenctl.exe",
// and the mount functions also "korven-mount.exe", found in the module's own folder. When one of
// them is not there the call fails with "required Korven tool is missing beside the backend
// module". korven_bridge_partition runs the script "korven-partitions.ps1", installed beside the
// module, with Windows PowerShell.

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
// Required fields, by action (a preview checks them as an apply does):
//   every action: `expected_disk_bytes`, the disk's size as the inventory showed it (non-zero;
//     "partition action needs a disk size snapshot");
//   0 InitializeGpt (a RAW disk): `disk_guid` null or empty ("RAW disk initialization must not
//     have a GPT GUID");
//   1 to 4: `disk_guid`, the GPT disk's GUID ("partition action needs the target GPT disk GUID");
//   2 Format, 3 Remove, 4 ChangeLetter: also `partition_number`, `partition_guid` and
//     `partition_bytes` ("partition action needs the target partition identity");
//   1 CreateAndFormat, 4 ChangeLetter: `drive_letter` a letter of either case ("select an
//     unused A-Z drive letter");
//   1 CreateAndFormat, 2 Format: `file_system` exactly "NTFS", "exFAT" or "FAT32" (null or empty
//     is "NTFS"); 1 also `size_mib` below 2^44 ("partition size is too large");
//   any action: `label` optional, at most 32 units, none of "*/:<>?\| nor a control character.
//   Applying also needs `disk_token` from the preview.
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

// The disks, their partitions and the volumes, listed from the disk and volume layer.
// Document: {"disks":[<disk>...],"volumes":[<volume>...],"partitionElevated":bool}
//   disk: "number" number, "totalBytes" number or null, "partitionStyle" number (0 MBR, 1 GPT,
//     2 RAW), "diskGuid" string (may be empty), "mbrSignature" number or null, "queryError"
//     string (empty unless the disk could not be read; its "partitions" are then empty),
//     "partitions" array of <partition> in layout order.
//   partition: "number" number, "offsetBytes" number, "lengthBytes" number, "style" number,
//     "partitionGuid" string, "type" string, "name" string.
//   volume: "guidPath" string, "mountPaths" array of strings, "label" string, "filesystem"
//     string, "driveType" number, "totalBytes" number or null, "freeBytes" number or null,
//     "diskNumber" number or null, "partitionNumber" number or null, "extentCount" number,
//     "queryError" string. "freeBytes" is the volume's whole free space, not what the calling
//     user's quota leaves.
//   "partitionElevated" is true when the process may apply partition changes.
// Errors: only a failure to enumerate the disks or the volumes fails the call; a disk or
// volume that cannot be queried carries its "queryError" instead.
int32_t korven_bridge_inventory(char** out);

// Looks for v6 member images under `root` (a folder or one file; "scan root"), or, when `root` is
// null or empty, in the "Korven" folder at the top of every volume. Folders are read one level
// deep, or 4 levels when `recursive`; at most 4,096 entries are looked at. Nothing is written and
// no password is needed.
// Document: {"images":[<image>...],"errors":[string...],"truncated":bool}
//   image (sorted by path): "path" string, "bytes" number, "poolId" string (32 lower-case hex
//     digits), "memberIndex" number, "memberCount" number, "encrypted" bool.
//   "errors" lists roots that could not be read ("<root>: folder is unavailable", "<root>: scan
//   error <code>"; the Linux build follows the first with ": " and the reason when its drive is
//   refused as one another user could change); "truncated" is true when the entry limit stopped the
//   scan.
int32_t korven_bridge_scan_images(const char16_t* root, int32_t recursive, char** out);

// Reads the mount config file at `config_path` ("config path").
// Document: {"drive":string,"name":string,"requireEncrypted":bool,"members":[string...]}
//   "name" is "Korven" when the file has none; "members" are absolute, lexically normal,
//   backslash-separated paths in file order.
// Errors: the reader's messages for a file that is missing, unreadable or not a valid config,
// and the pool name messages for a "name" that breaks the pool name rules. A config path that
// Windows' name rules refuse, judged as given (so "//?/C:/p/pool.json" and "\\?\C:\p\.\pool.json"
// too), cannot be opened: "cannot open Korven mount config". The same holds wherever a config
// file is read: korven_bridge_config_is_encrypted, the mount functions and
// korven_bridge_verify_config.
int32_t korven_bridge_load_config(const char16_t* config_path, char** out);

// Writes a mount config (atomically: a temporary file, read back, then renamed over the old one)
// for `drive`, the members and the require-encrypted flag. The pool name is that of the valid
// config already at the path, else "Korven"; a file there that is not a valid config fails the
// call with the reader's message and stays as it was. The file name must end in ".json", in any
// case ("mount config must use a .json file name"), and must not be one of the members. A
// config path that Windows' name rules refuse answers "cannot examine the config path: " and the
// system's text (see Arguments).
// Document: {"path":string}: the config path made absolute and lexically normal.
int32_t korven_bridge_save_config(const char16_t* config_path, uint32_t drive,
                                  const char16_t* const* member_paths, uint32_t member_count,
                                  int32_t require_encrypted, char** out);

// As korven_bridge_save_config, with the pool name `pool_name` ("pool name", checked against the
// pool name rules); an existing file at the path is replaced without being read, so a config
// path that Windows' name rules refuse answers "cannot create temporary mount config: " and the
// system's text instead.
// Document: {"path":string}.
int32_t korven_bridge_save_named_config(const char16_t* config_path, const char16_t* pool_name,
                                        uint32_t drive, const char16_t* const* member_paths,
                                        uint32_t member_count, int32_t require_encrypted,
                                        char** out);

// Whether the pool of a mount config is encrypted, from its first member image's header.
// Document: {"encrypted":bool}
// Errors: "this mount config requires an encrypted pool" when the config requires encryption
// and the pool is plain (rather than false); the reader's and header messages.
int32_t korven_bridge_config_is_encrypted(const char16_t* config_path, char** out);

// Has "korvenctl.exe" check the members of the mount config at `config_path` (the module does
// not read the file itself). Waits up to 30 seconds for the tool. A config path that Windows'
// name rules refuse, judged as given, answers "cannot examine the config path: " and the system's
// text (see Arguments) before the tool runs.
// Document: {"exitCode":number,"output":string}: the tool's exit code and its output. A
// non-zero exit code is an answer, not an error; only failing to run the tool is.
int32_t korven_bridge_discover_config(const char16_t* config_path, char** out);

// Formats a new v6 pool on `member_count` new image files: `member_paths[i]` is created with
// `member_sizes[i]` bytes. With a password (at least 12 UTF-8 bytes) the pool is encrypted; with
// none it is plain.
// Document: {"membersCreated":number}
// Errors: "member sizes are missing" (a null size array; checked first), "Korven password must
// be at least 12 UTF-8 bytes", "unsupported v4-v6 image geometry" (a size out of the member
// rules above), "v4 format requires new image paths" (a path already exists), "v4 image paths
// must be distinct", and for a member path that Windows' name rules refuse "cannot examine member
// image path: " and the system's text (see Arguments). Images created before a later failure stay
// on disk.
int32_t korven_bridge_format_v6(const char16_t* const* member_paths, const uint64_t* member_sizes,
                                uint32_t member_count, const char16_t* password,
                                uint32_t password_length, char** out);

// Copies the v6 pool of `source_paths` onto new, larger images: `destination_paths[i]` gets the
// member at `source_paths[i]` with `new_sizes[i]` bytes (no smaller than the source, a multiple
// of 4,096; at least one larger). Every member of the pool must be listed. The copy is verified
// before the call answers; the sources are not changed. The password opens an encrypted pool
// and is ignored for a plain one.
// Document: {"membersCopied":number}
// Errors: "member sizes are missing", "expanded destination already exists", "grow cannot
// shrink a member", "no member size increased", "encrypted pool requires a password", among
// others; a destination path that Windows' name rules refuse answers "cannot examine member
// image path: " and the system's text (see Arguments).
// Destination files written before a failure stay on disk.
int32_t korven_bridge_grow_v6(const char16_t* const* source_paths,
                              const char16_t* const* destination_paths, const uint64_t* new_sizes,
                              uint32_t member_count, const char16_t* password,
                              uint32_t password_length, char** out);

// Mounts the pool of the config file on `drive` through "korven-mount.exe", which keeps running
// and serves the drive until korven_bridge_unmount. `drive`, the members and the flag are what the
// caller showed the user: the call refuses the file unless it still says the same ("mount config
// changed since it was shown; reload and review it"); the pool name comes from the file. The
// members are first checked by "korvenctl.exe". Waits up to 10 seconds for the drive.
// Document: {"drive":string,"mounted":true}
// Errors include "drive already has a managed Korven mount", "drive letter is already occupied",
// "invalid Korven password or encrypted header", "configured member validation failed: " and
// the tool's output.
int32_t korven_bridge_mount_config(const char16_t* config_path, uint32_t drive,
                                   const char16_t* const* member_paths, uint32_t member_count,
                                   int32_t require_encrypted, const char16_t* password,
                                   uint32_t password_length, char** out);

// As korven_bridge_mount_config, with the pool name shown to the user passed as `pool_name`
// ("pool name") instead of being read from the file. The name is only required (not null, not
// empty, shorter than 32,767 units), not checked against the pool name rules: it is compared with
// the file's name, case counting, and a file with another name is refused with "mount config
// changed since it was shown; reload and review it". A name that breaks the rules (" Tank",
// "Tank.") can never be a file's name, so it is refused with that message too.
// Document: {"drive":string,"mounted":true}
int32_t korven_bridge_mount_named_config(const char16_t* config_path, const char16_t* pool_name,
                                         uint32_t drive, const char16_t* const* member_paths,
                                         uint32_t member_count, int32_t require_encrypted,
                                         const char16_t* password, uint32_t password_length,
                                         char** out);

// Checks the pool of a mount config without changing it: opens it read-only (with the password
// when it is encrypted) and checks its data blocks against their checksums.
// Document: {"capacity":number,"available":number,"issues":number,"incompleteTail":bool}
//   "capacity" and "available" are bytes; "issues" counts damaged data blocks (a pool with
//   damage still answers with return code 0); "incompleteTail" is always false in a document.
// Errors: "unmount the pool before verifying its images" (the config's drive has a managed
// mount; checked before the password is read), "members have an incomplete final journal
// commit", the password and open messages.
int32_t korven_bridge_verify_config(const char16_t* config_path, const char16_t* password,
                                    uint32_t password_length, char** out);

// Asks the mount program serving `drive` to unmount and waits up to 10 seconds for it to end.
// Document: {"drive":string,"mounted":false}
// Errors: "no managed Korven mount on this drive", "Korven unmount did not finish within 10
// seconds".
int32_t korven_bridge_unmount(uint32_t drive, char** out);

// The drives that carry a managed mount.
// Document: {"mountedDrives":[string...]}, in letter order A to Z; empty when there are none.
int32_t korven_bridge_mounts(char** out);

// Previews (`apply` 0) or applies (`apply` non-zero) the disk change of `request` through the
// partition script. A preview answers a disk token; passing it back in `disk_token` with
// `apply` set applies the change only if the disk is still as previewed. The texts of the
// request are optional ("disk GUID", "partition GUID", "file system" (empty means "NTFS"),
// "label", "disk token"). Applying needs an elevated process ("partitionElevated").
// Document: {"summary":string,"diskToken":string}
// Errors: "invalid partition action" (a null request or an action of 5 or more), the script's
// and its runner's messages.
int32_t korven_bridge_partition(const BridgePartitionRequest* request, int32_t apply, char** out);

// Releases a document of the functions above; null is allowed. Never fails.
void korven_bridge_free(char* document);

#ifdef __cplusplus
}  // extern "C"
#endif

// The record's layout is part of the interface: a caller whose compiler lays it out differently
// fails here rather than at run time. C before C11 has no static assertion and skips the checks.
#if defined(__cplusplus)
#define KORVEN_BRIDGE_LAYOUT_CHECK(condition, message) static_assert(condition, message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KORVEN_BRIDGE_LAYOUT_CHECK(condition, message) _Static_assert(condition, message)
#endif
#ifdef KORVEN_BRIDGE_LAYOUT_CHECK
#define KORVEN_BRIDGE_OFFSET_CHECK(field, offset)                               \
  KORVEN_BRIDGE_LAYOUT_CHECK(offsetof(BridgePartitionRequest, field) == offset, \
                             #field " must lie at offset " #offset)
KORVEN_BRIDGE_LAYOUT_CHECK(sizeof(void*) == 8, "the exported record assumes 64-bit pointers");
KORVEN_BRIDGE_LAYOUT_CHECK(sizeof(BridgePartitionRequest) == 96,
                           "BridgePartitionRequest must be 96 bytes");
KORVEN_BRIDGE_OFFSET_CHECK(disk_guid, 16);
KORVEN_BRIDGE_OFFSET_CHECK(partition_number, 24);
KORVEN_BRIDGE_OFFSET_CHECK(partition_guid, 32);
KORVEN_BRIDGE_OFFSET_CHECK(size_mib, 56);
KORVEN_BRIDGE_OFFSET_CHECK(drive_letter, 64);
KORVEN_BRIDGE_OFFSET_CHECK(file_system, 72);
KORVEN_BRIDGE_OFFSET_CHECK(disk_token, 88);
#undef KORVEN_BRIDGE_OFFSET_CHECK
#undef KORVEN_BRIDGE_LAYOUT_CHECK
#endif

#endif  // KORVEN_BRIDGE_KORVEN_BRIDGE_H_
