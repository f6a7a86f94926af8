#ifndef KORVEN_TESTS_SUPPORT_WIN32_WINE_DRIVE_H_
#define KORVEN_TESTS_SUPPORT_WIN32_WINE_DRIVE_H_

#include <optional>
#include <string>
#include <string_view>

namespace korven::test {

// Drive letters of the Wine prefix the tests run in. Wine answers for a drive letter from the
// symbolic link `<prefix>/dosdevices/<letter>:` to a host folder, at once and without a restart
// of its server, while DefineDosDeviceW leaves the letter unseen by GetDriveTypeW. A Windows
// program cannot make a host symbolic link itself, so these start the host's ln and rm (Wine
// runs a host program that CreateProcessW names) and wait until GetDriveTypeW sees the change.
// The prefix is the one WINEPREFIX names: a test that changes its drives owns that prefix.

// The host path of the prefix's dosdevices folder, nullopt when not under Wine (no WINEPREFIX or
// no host-path mapping).
std::optional<std::string> wine_dosdevices();

// Makes `letter` (A-Z, either case) a drive showing the folder `windows_folder`. False when it
// could not be made or did not appear within 10 seconds.
bool link_wine_drive(char16_t letter, std::u16string_view windows_folder);

// Takes `letter` away again; true once GetDriveTypeW no longer sees it (at most 10 seconds).
bool unlink_wine_drive(char16_t letter);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_WIN32_WINE_DRIVE_H_
