// The swap lists under the host root as any machine may hold them: the "swap" lines of fstab
// and the areas of the kernel's swap list, read into the page-file lists. Every swap area must
// reach the list, and the page-file protection must then refuse every disk: with no drive
// table entry, no area can be placed on a disk, and an area that cannot be placed refuses.
// Lists that hold no area refuse no disk.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/registry.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"
#include "windows/system_protection.h"

using namespace korven;

namespace {

// The number of swap areas `fstab` configures: lines whose third field is "swap" and whose
// first does not start a comment.
size_t fstab_swap_lines(const std::string& fstab) {
  std::istringstream in(fstab);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string spec, folder, type;
    if ((fields >> spec >> folder >> type) && spec[0] != '#' && type == "swap") ++count;
  }
  return count;
}

// The number of areas the kernel's list names: every line but the titles with two fields.
size_t swaps_areas(const std::string& swaps) {
  std::istringstream in(swaps);
  std::string line;
  std::getline(in, line);
  size_t count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, type;
    if (fields >> name >> type) ++count;
  }
  return count;
}

struct Machine {
  test::TempDir dir;
  test::FakeMachine machine{dir};
  Machine() { machine.set_drives({}); }
};

}  // namespace

// Input: which list (0 fstab, 1 the kernel's swap list, 2 both: a u16 length and fstab first),
// then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Machine host;
  fuzz::InputReader in(data, size);
  const uint8_t which = in.u8() % 3;
  std::string fstab, swaps;
  const auto text = [](const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
  };
  if (which == 0) fstab = text(in.rest());
  if (which == 1) swaps = text(in.rest());
  if (which == 2) {
    fstab = text(in.bytes(in.u16()));
    swaps = text(in.rest());
  }
  test::write_host_file(host.machine.root() + "/etc/fstab", fstab);
  test::write_host_file(host.machine.root() + "/proc/swaps", swaps);

  const size_t configured = fstab_swap_lines(fstab);
  const size_t in_use = swaps_areas(swaps);
  bool lists_read = false;
  try {
    const std::vector<std::u16string> paging =
        read_hklm_multi_sz(platform::kMemoryManagementKey, u"PagingFiles");
    FUZZ_CHECK(paging.size() == configured);
    const std::vector<std::u16string> existing =
        read_hklm_multi_sz(platform::kMemoryManagementKey, u"ExistingPageFiles");
    FUZZ_CHECK(existing.size() == in_use);
    lists_read = true;
  } catch (const std::exception&) {
    // A list that cannot be read refuses raw members below; nothing to count.
  }
  // Only an area whose name holds a NUL makes a list unreadable: it would end the list early.
  // Both lists write a name's awkward bytes as three octal digits, so "\000" is a NUL too.
  const auto holds_nul = [](const std::string& list) {
    return list.find('\0') != std::string::npos || list.find("\\000") != std::string::npos;
  };
  const bool has_nul = holds_nul(fstab) || holds_nul(swaps);
  FUZZ_CHECK(lists_read || has_nul);

  // Both lists read and empty: no page file, so no disk is refused; else every disk is.
  const bool none = lists_read && configured + in_use == 0;
  for (uint32_t disk : {0u, 1u}) {
    bool refused = false;
    try {
      refuse_page_file_disks(disk);
    } catch (const std::exception&) {
      refused = true;
    }
    FUZZ_CHECK(refused == !none);
  }
  return 0;
}
