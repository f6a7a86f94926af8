#include "windows/system_protection.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/registry.h"
#include "tests/support/engine/expect_error.h"
#include "tests/windows/raw_machine.h"
#include "windows/raw_volume.h"

namespace korven::test {
namespace {

constexpr const char* kBootDisk = "raw member is on the Windows boot disk";
constexpr const char* kPageFileDisk = "raw member is on a page-file disk";
constexpr const char* kUnresolved = "cannot resolve Windows page-file location";

// The member disk sdb carries the member (sdb1) and a data volume (sdb2).
class ProtectionTest : public RawMachine {
 protected:
  void SetUp() override {
    GptDisk gpt = one_partition_disk();
    gpt.slots.push_back(basic_data(3, 100 * kMiB, 32 * kMiB, kGptLinuxData));
    add_member_disk(gpt);
  }

  // Mounts sdb2 at a folder and names drives: Z: the host's "/", P: that folder.
  std::string mount_data_volume_as_p() {
    const std::string data = dir.host("data");
    machine.add_mount(8, 18, data);
    machine.set_drives({{'z', "/"}, {'p', data}});
    return data;
  }
};

TEST_F(ProtectionTest, TheBootDiskIsRefusedBeforeAnyPageFileIsLookedAt) {
  EXPECT_NO_THROW(refuse_boot_disk(kMemberDisk));
  expect_error([] { refuse_boot_disk(kSystemDisk); }, kBootDisk, ErrorCode::invalid_argument);

  machine.add_mount(8, 18, "/");  // the system now lives on the member's disk
  machine.set_page_file_value("ExistingPageFiles", {"ab"});
  expect_error([&] { RawVolume(volume_path(2), guid_text(1), u""); }, kBootDisk,
               ErrorCode::invalid_argument);
}

TEST_F(ProtectionTest, ABootVolumeThatCannotBeTracedToOneDiskRefusesEveryMember) {
  machine.add_stacked("dm-0", 252, 0, 64 * kMiB, {"vda", "sdb2"});
  machine.add_mount(252, 0, "/");
  expect_error([] { refuse_boot_disk(kMemberDisk); }, "raw member spans multiple physical disks",
               ErrorCode::invalid_argument);

  machine.add_mount(0, 30, "/", "tmpfs", "tmpfs");
  expect_error([] { refuse_boot_disk(kMemberDisk); },
               "cannot resolve protected Windows volume (Windows error 1168)", ErrorCode::io);
}

TEST_F(ProtectionTest, PageFileEntriesResolveThroughTheirDrive) {
  mount_data_volume_as_p();
  struct Case {
    std::optional<std::vector<std::string>> existing;
    std::optional<std::vector<std::string>> paging;
    std::string message;  // empty: the member's disk is not refused
    ErrorCode code = ErrorCode::io;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {std::vector<std::string>{}, std::vector<std::string>{}, ""},
      {std::nullopt, std::vector<std::string>{"?:\\pagefile.sys"}, kUnresolved},
      {std::vector<std::string>{}, std::vector<std::string>{"?:\\pagefile.sys"}, kUnresolved},
      {std::vector<std::string>{"Z:\\pagefile.sys"}, std::vector<std::string>{"?:\\pagefile.sys"},
       ""},
      {std::vector<std::string>{"?:\\pagefile.sys"}, std::nullopt, kUnresolved},
      {std::vector<std::string>{"?:\\x Z:\\pagefile.sys"}, std::nullopt, ""},
      {std::vector<std::string>{"P:\\pagefile.sys 1024 2048"}, std::nullopt, kPageFileDisk,
       ErrorCode::invalid_argument},
      {std::vector<std::string>{"\\??\\p:\\pagefile.sys"}, std::nullopt, kPageFileDisk,
       ErrorCode::invalid_argument},
      {std::vector<std::string>{"Z:\\pagefile.sys"}, std::vector<std::string>{"p:\\pagefile.sys"},
       kPageFileDisk, ErrorCode::invalid_argument},
      {std::nullopt, std::vector<std::string>{"C:"}, kUnresolved},
      {std::nullopt, std::vector<std::string>{"Q:\\pagefile.sys"},
       "cannot resolve protected Windows volume (Windows error 2)"},
      // An empty string would end the list before the page file on the member's disk.
      {std::vector<std::string>{"", "P:\\pagefile.sys"}, std::nullopt,
       "cannot inspect Windows page-file configuration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    for (auto [name, lines] :
         {std::pair{"ExistingPageFiles", c.existing}, std::pair{"PagingFiles", c.paging}}) {
      if (lines) {
        machine.set_page_file_value(name, *lines);
      } else {
        machine.remove_page_file_value(name);
      }
    }
    if (c.message.empty()) {
      EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));
    } else {
      expect_error([] { refuse_page_file_disks(kMemberDisk); }, c.message, c.code);
    }
  }
}

TEST_F(ProtectionTest, AMemberOnAPageFileDiskIsNotOpened) {
  mount_data_volume_as_p();
  machine.set_page_file_value("ExistingPageFiles", {"P:\\pagefile.sys"});
  expect_error([&] { RawVolume(volume_path(2), guid_text(1), u""); }, kPageFileDisk,
               ErrorCode::invalid_argument);
  machine.remove_page_file_value("ExistingPageFiles");
  EXPECT_NO_THROW(RawVolume(volume_path(2), guid_text(1), u""));
}

TEST_F(ProtectionTest, PageFilesInUseComeFromTheSwapAreasWithoutAStoredValue) {
  const std::string data = dir.host("data");
  machine.add_mount(8, 18, data);
  machine.set_swaps({"/swapfile file 1024 0 -2", data + "/swap\\040file file 1024 0 -3"});
  EXPECT_EQ(read_hklm_multi_sz(platform::kMemoryManagementKey, u"ExistingPageFiles"),
            (std::vector<std::u16string>{u"Z:\\swapfile", utf8_to_utf16(data) + u"/swap file"}));
  // The second file lies on a volume that no drive root stands on: it cannot be resolved.
  expect_error([] { refuse_page_file_disks(kMemberDisk); }, kUnresolved, ErrorCode::io);

  machine.set_swaps({"/swapfile file 1024 0 -2"});
  EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));
  expect_error([] { refuse_page_file_disks(kSystemDisk); }, kPageFileDisk,
               ErrorCode::invalid_argument);

  machine.set_swaps({"/dev/sdc1 partition 1024 0 -2"});
  expect_error([] { refuse_page_file_disks(kMemberDisk); }, kUnresolved, ErrorCode::io);

  machine.set_page_file_value("ExistingPageFiles", {});  // a stored value wins
  EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));
}

// A swap area that no drive names is never taken for the drive its host text happens to
// hold: a "Z:\" inside its path would send the check to the system disk and let the member's
// own disk pass.
TEST_F(ProtectionTest, ASwapAreaWithoutAWindowsNameIsNeverReadAsADrive) {
  const std::string data = dir.host("data");
  machine.add_mount(8, 18, data);  // sdb2, the member's disk; no drive stands on it
  machine.set_swaps({data + "/Z:\\134swap file 1024 0 -2"});
  EXPECT_EQ(read_hklm_multi_sz(platform::kMemoryManagementKey, u"ExistingPageFiles"),
            std::vector<std::u16string>{utf8_to_utf16(data) + u"/Z\\072\\swap"});
  expect_error([] { refuse_page_file_disks(kMemberDisk); }, kUnresolved, ErrorCode::io);
}

// Swap configured for the next boot stands for the configured page files: each "swap" line of
// fstab, by path or by tag, is checked like a swap area in use.
TEST_F(ProtectionTest, ConfiguredSwapIsCheckedLikeSwapInUse) {
  const std::string swap_file = dir.host("swapfile");
  write_host_file(swap_file, "");
  write_host_file(machine.root() + "/etc/swapfile", "");
  write_host_file(machine.node("sdb2x"), "");
  machine.set_drives({{'z', "/"}});
  const std::string fstab = machine.root() + "/etc/fstab";
  struct Case {
    std::string line;
    std::u16string entry;
    bool resolved;  // else a member on any disk is refused
  };
  const Case cases[] = {
      {"UUID=0a1b none swap sw 0 0", u"UUID=0a1b", false},
      {"PARTUUID=0a1b-02 none swap sw 0 0", u"PARTUUID=0a1b-02", false},
      {"LABEL=Z:\\x none swap sw 0 0", u"LABEL=Z\\072\\x", false},
      {"/dev/sdb2 none swap sw 0 0", u"/dev/sdb2", false},
      // The machine's /etc is the one under the host root, and its device nodes are devices
      // whatever files stand for them there.
      {"/etc/swapfile none swap sw 0 0", dir.win("host-root/etc/swapfile"), true},
      {"/dev/sdb2x none swap sw 0 0", u"/dev/sdb2x", false},
      {"  " + swap_file + "\tnone swap defaults 0 0", dir.win("swapfile"), true},
  };
  for (const Case& c : cases) {
    write_host_file(fstab, "# " + c.line + "\n/dev/vda / ext4 defaults 0 1\n" + c.line + "\n");
    EXPECT_EQ(read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles"),
              std::vector<std::u16string>{c.entry})
        << c.line;
    if (c.resolved) {
      EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk)) << c.line;
    } else {
      expect_error([] { refuse_page_file_disks(kMemberDisk); }, kUnresolved, ErrorCode::io);
    }
  }
  // The swap file lies on the system disk, which it keeps from serving as a member's disk.
  expect_error([] { refuse_page_file_disks(kSystemDisk); }, kPageFileDisk,
               ErrorCode::invalid_argument);

  write_host_file(fstab, "/dev/vda / ext4 defaults 0 1\n");  // no swap configured
  EXPECT_TRUE(read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles").empty());
  write_host_file(fstab, "UUID=0a1b none swap sw 0 0\n");
  machine.set_page_file_value("PagingFiles", {});  // a stored value wins
  EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));
}

// A NUL inside one string would end the value for its reader: a swap area on another disk
// whose name holds one (through "\000" or as a byte) would hide every area after it, and a
// member on a disk that holds swap would pass. An empty string between two page files does the
// same. Such a list is refused whole.
TEST_F(ProtectionTest, ASwapAreaNameHoldingANulOrAnEmptyStringRefusesEveryMember) {
  const std::string data = mount_data_volume_as_p();
  const std::string system_swap = dir.host("swapfile");  // on the system disk
  const std::string member_swap = data + "/swapfile";    // on the member's disk
  write_host_file(system_swap, "");
  write_host_file(member_swap, "");
  const std::string nul(1, '\0');
  const std::string titles = "Filename Type Size Used Priority\n";
  // Each file: `head`, then the NUL in its `form`, then `tail`.
  struct Case {
    const char* value;
    std::string file;  // under the host root
    std::string head, form, tail;
  };
  const Case cases[] = {
      {"PagingFiles", "etc/fstab", system_swap, "\\000",
       " none swap sw 0 0\n" + member_swap + " none swap sw 0 0\n"},
      {"PagingFiles", "etc/fstab", system_swap, nul,
       " none swap sw 0 0\n" + member_swap + " none swap sw 0 0\n"},
      {"ExistingPageFiles", "proc/swaps", titles + system_swap, "\\000",
       " file 8 0 -2\n" + member_swap + " file 8 0 -3\n"},
      {"ExistingPageFiles", "proc/swaps", titles + system_swap, nul,
       " file 8 0 -2\n" + member_swap + " file 8 0 -3\n"},
      {"PagingFiles",
       "etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/"
       "Session Manager/Memory Management/PagingFiles",
       "Z:\\pagefile.sys", nul, "\nP:\\pagefile.sys\n"},
      {"ExistingPageFiles",
       "etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Control/"
       "Session Manager/Memory Management/ExistingPageFiles",
       "Z:\\pagefile.sys", "\n", "\nP:\\pagefile.sys\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.form == nul ? " with a NUL byte" : " with " + c.form));
    const std::string path = machine.root() + "/" + c.file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    write_host_file(path, c.head + c.form + c.tail);
    uint32_t size = 0;
    EXPECT_EQ(platform::reg_get_multi_sz(platform::kMemoryManagementKey, utf8_to_utf16(c.value),
                                         nullptr, &size),
              13u);  // ERROR_INVALID_DATA
    expect_error([] { refuse_page_file_disks(kMemberDisk); },
                 "cannot inspect Windows page-file configuration", ErrorCode::io);

    // Without the NUL the later area is seen, and the member's disk holds swap.
    write_host_file(path, c.head + c.tail);
    expect_error([] { refuse_page_file_disks(kMemberDisk); }, kPageFileDisk,
                 ErrorCode::invalid_argument);
    std::filesystem::remove(path);
  }
}

TEST_F(ProtectionTest, PageFileSettingsThatCannotBeReadRefuseEveryMember) {
  // A swaps list or a stored value that exists but cannot be read is not "no page file".
  std::filesystem::create_directories(machine.root() + "/proc/swaps");
  expect_error([] { refuse_page_file_disks(kMemberDisk); },
               "cannot inspect Windows page-file configuration", ErrorCode::io);
  std::filesystem::remove(machine.root() + "/proc/swaps");
  EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));

  std::filesystem::create_directories(machine.root() +
                                      "/etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/"
                                      "CurrentControlSet/Control/Session Manager/"
                                      "Memory Management/PagingFiles");
  expect_error([] { refuse_page_file_disks(kMemberDisk); },
               "cannot inspect Windows page-file configuration", ErrorCode::io);
  std::filesystem::remove(machine.root() +
                          "/etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/"
                          "CurrentControlSet/Control/Session Manager/"
                          "Memory Management/PagingFiles");

  // Nor is one that would hang the reader (a FIFO) or never end (a link to an endless device).
  for (const std::string file : {"/proc/swaps", "/etc/fstab",
                                 "/etc/korven/registry/HKEY_LOCAL_MACHINE/SYSTEM/"
                                 "CurrentControlSet/Control/Session Manager/"
                                 "Memory Management/ExistingPageFiles"}) {
    const std::string path = machine.root() + file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << file;
    expect_error([] { refuse_page_file_disks(kMemberDisk); },
                 "cannot inspect Windows page-file configuration", ErrorCode::io);
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    expect_error([] { refuse_page_file_disks(kMemberDisk); },
                 "cannot inspect Windows page-file configuration", ErrorCode::io);
    std::filesystem::remove(path);
  }
  EXPECT_NO_THROW(refuse_page_file_disks(kMemberDisk));
}

// A string after an empty one would go unread: such a value is refused, while empty strings at
// its end hide nothing.
TEST_F(ProtectionTest, MultiStringValuesWithAStringAfterAnEmptyOneAreRefused) {
  machine.set_page_file_value("PagingFiles", {"A:\\x", "", "B:\\y"});
  uint32_t size = 0;
  EXPECT_EQ(
      platform::reg_get_multi_sz(platform::kMemoryManagementKey, u"PagingFiles", nullptr, &size),
      13u);  // ERROR_INVALID_DATA
  expect_error([] { read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles"); },
               "cannot inspect Windows page-file configuration", ErrorCode::io);
  machine.set_page_file_value("PagingFiles", {"A:\\x", "", ""});
  EXPECT_EQ(read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles"),
            std::vector<std::u16string>{u"A:\\x"});
  EXPECT_TRUE(read_hklm_multi_sz(platform::kMemoryManagementKey, u"Absent").empty());
}

TEST_F(ProtectionTest, RegistryNamesNeverLeadOutOfTheRegistryFolder) {
  write_host_file(machine.root() + "/etc/fstab", "A:\\x\n");
  const std::string key = machine.root() + "/etc/korven/registry/HKEY_LOCAL_MACHINE/k";
  std::filesystem::create_directories(key);
  write_host_file(key + "/v", "A:\\x\n");
  ASSERT_EQ(read_hklm_multi_sz(u"k", u"v"), std::vector<std::u16string>{u"A:\\x"});
  const std::pair<std::u16string, std::u16string> names[] = {
      {u"..\\..\\..", u"fstab"},
      {u"k\\..\\..\\..\\..", u"fstab"},
      {u"k\\.", u"v"},
      {u"\\k", u"v"},
      {u"k/.", u"v"},
      {u"", u"k/v"},
      {u"k", u"./v"},
      {u"k", u".."},
  };
  for (const auto& [key, value] : names) {
    EXPECT_TRUE(read_hklm_multi_sz(key, value).empty()) << utf16_to_utf8(key + u" " + value);
  }
}

}  // namespace
}  // namespace korven::test
