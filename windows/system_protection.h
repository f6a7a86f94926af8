#ifndef KORVEN_WINDOWS_SYSTEM_PROTECTION_H_
#define KORVEN_WINDOWS_SYSTEM_PROTECTION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The disks a raw member must keep off: the disk of the Windows directory and every disk that
// holds a page file. Disks are compared by their Windows disk numbers. A protected place that
// cannot be resolved refuses the member too: the open fails rather than guess.
namespace korven {

// Throws invalid_argument "raw member is on the Windows boot disk" when the volume that holds
// the Windows directory lies on `member_disk`. Failing to find it is io: "cannot locate Windows
// directory", "cannot locate Windows system volume" (with the Windows error) or the failures of
// protected_volume_disk_number.
void refuse_boot_disk(uint32_t member_disk);

// Reads "ExistingPageFiles" and then "PagingFiles" of the memory-management key, then checks
// every entry of the first and then of the second with refuse_page_file_disk; entries of
// "PagingFiles" whose drive is '?' are passed over while "ExistingPageFiles" lists a page file.
void refuse_page_file_disks(uint32_t member_disk);

// The strings of a REG_MULTI_SZ value under HKEY_LOCAL_MACHINE in stored order, up to the first
// empty one; an absent value gives none. Any other failure is io "cannot inspect Windows
// page-file configuration", and so is a value with a string after an empty one, whose later page
// files would otherwise go unseen.
std::vector<std::u16string> read_hklm_multi_sz(std::u16string_view key, std::u16string_view value);

// Finds the drive of one page-file entry: the first place where a ':' and a '\' follow an ASCII
// letter (with `allow_unresolved_drive`, a '?' there skips the entry). Throws invalid_argument
// "raw member is on a page-file disk" when that drive's volume lies on `member_disk`, io
// "cannot resolve Windows page-file location" when no drive is found (entries shorter than 3
// units included), or the failures of protected_volume_disk_number.
void refuse_page_file_disk(uint32_t member_disk, std::u16string_view entry,
                           bool allow_unresolved_drive);

// The disk number of the volume mounted at `mount_point` (a path ending in a backslash). Throws
// io: "cannot resolve protected Windows volume" and "cannot open protected Windows volume for
// inspection" with the Windows error, "invalid protected Windows volume path" for a volume name
// without its trailing backslash, and the failures of query_single_disk_extent.
uint32_t protected_volume_disk_number(std::u16string_view mount_point);

}  // namespace korven

#endif  // KORVEN_WINDOWS_SYSTEM_PROTECTION_H_
