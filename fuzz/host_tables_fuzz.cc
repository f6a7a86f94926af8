// Tables the stand-in reads from the host as any machine may hold them: the mount table
// (mountinfo) with the mount that holds a path, a stored registry value, and the drive table
// (dosdevices links) naming host paths. Each must read as its format says: mountinfo's fields
// with their octal escapes decoded, lines it cannot read skipped; a value's lines as UTF-8
// strings up to the first empty one, or a refusal for a line that is not UTF-8 or holds a NUL;
// a host path named through the deepest drive folder that holds it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "platform/host_root.h"
#include "platform/linux/mount_table.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_dir.h"
#include "windows/system_protection.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && space(line[i])) ++i;
    const size_t begin = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (i > begin) fields.push_back(line.substr(begin, i - begin));
  }
  return fields;
}

// "\ooo" with three octal digits of a value below 256 is that byte; anything else is itself.
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      const auto octal = [](char d) { return d >= '0' && d <= '7'; };
      if (octal(a) && octal(b) && octal(c) && a <= '3') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// A decimal number of at least one digit that fits 32 bits.
std::optional<uint32_t> decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// mountinfo: id, parent, major:minor, root, mount point, options, optional fields, "-", type,
// source, super options. A line without the separator and a type behind it, or without a
// readable device number, is skipped.
std::vector<platform::MountEntry> expected_mounts(const std::string& text) {
  std::vector<platform::MountEntry> mounts;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::vector<std::string> f = fields_of(text.substr(begin, end - begin));
    begin = end + 1;
    if (f.size() < 7) continue;
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 1 >= f.size()) continue;
    const size_t colon = f[2].find(':');
    if (colon == std::string::npos) continue;
    const std::optional<uint32_t> major = decimal(f[2].substr(0, colon));
    const std::optional<uint32_t> minor = decimal(f[2].substr(colon + 1));
    if (!major || !minor) continue;
    platform::MountEntry entry;
    entry.major = *major;
    entry.minor = *minor;
    entry.root = unescaped(f[3]);
    entry.mount_point = unescaped(f[4]);
    entry.fs_type = f[dash + 1];
    if (dash + 2 < f.size()) entry.source = unescaped(f[dash + 2]);
    mounts.push_back(entry);
  }
  return mounts;
}

// The names of a host path, empty and "." names dropped.
std::vector<std::string> names(const std::string& path) {
  std::vector<std::string> out;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(begin, end - begin);
    if (!name.empty() && name != ".") out.push_back(name);
    begin = end + 1;
  }
  return out;
}

void mount_table(fuzz::InputReader& in) {
  const std::vector<uint8_t> query_bytes = in.bytes(in.u8());
  const std::vector<uint8_t> text_bytes = in.rest();
  const std::string query(query_bytes.begin(), query_bytes.end());
  const std::string text(text_bytes.begin(), text_bytes.end());
  const std::vector<platform::MountEntry> mounts = platform::parse_mount_table(text);
  const std::vector<platform::MountEntry> expected = expected_mounts(text);
  FUZZ_CHECK(mounts.size() == expected.size());
  for (size_t i = 0; i < mounts.size(); ++i) {
    FUZZ_CHECK(mounts[i].major == expected[i].major && mounts[i].minor == expected[i].minor);
    FUZZ_CHECK(mounts[i].root == expected[i].root);
    FUZZ_CHECK(mounts[i].mount_point == expected[i].mount_point);
    FUZZ_CHECK(mounts[i].fs_type == expected[i].fs_type && mounts[i].source == expected[i].source);
  }

  // The mount holding the path: the one whose point has the most names, all leading names of
  // the path; the latest of those.
  const std::vector<std::string> path_names = names(query);
  const platform::MountEntry* want = nullptr;
  size_t want_depth = 0;
  for (const platform::MountEntry& mount : mounts) {
    const std::vector<std::string> point = names(mount.mount_point);
    if (point.size() > path_names.size() ||
        !std::equal(point.begin(), point.end(), path_names.begin()))
      continue;
    if (want == nullptr || point.size() >= want_depth) {
      want = &mount;
      want_depth = point.size();
    }
  }
  FUZZ_CHECK(platform::mount_holding(mounts, query) == want);
}

// One host root for every table: each TempDir points the stand-in at its own.
struct Machine {
  test::TempDir dir;
  test::FakeMachine machine{dir};
  // Drive folders: one, one inside it, one beside it, and the folder holding them.
  std::vector<std::string> folders;
  std::string value_file = machine.root() + "/etc/korven/registry/HKEY_LOCAL_MACHINE/SOFTWARE/Fuzz";
  Machine() {
    std::filesystem::create_directories(value_file);
    value_file += "/Value";
    const std::string base = std::filesystem::canonical(dir.host()).string() + "/drives";
    folders = {base + "/a", base + "/a/b", base + "/c", base};
    for (const std::string& folder : folders) std::filesystem::create_directories(folder);
  }
};

Machine& host_machine() {
  static Machine host;
  return host;
}

void registry_value(fuzz::InputReader& in) {
  Machine& host = host_machine();
  const std::vector<uint8_t> bytes = in.rest();
  const std::string text(bytes.begin(), bytes.end());
  test::write_host_file(host.value_file, text);

  // Lines split at LF, one CR before it dropped; each strict UTF-8 without NUL; then the
  // strings up to the first empty one, behind which only empty ones may follow.
  std::optional<std::vector<std::u16string>> expected{std::vector<std::u16string>()};
  bool ended = false;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::optional<std::u16string> wide = oracle::utf16_of(line);
    if (!wide || wide->find(u'\0') != std::u16string::npos) {
      expected.reset();
      break;
    }
    if (wide->empty()) {
      ended = true;
    } else if (ended) {
      // A string after an empty one would be hidden from whoever reads the list: refused.
      expected.reset();
      break;
    }
    if (!ended) expected->push_back(*wide);
  }
  try {
    const std::vector<std::u16string> read = read_hklm_multi_sz(u"SOFTWARE\\Fuzz", u"Value");
    FUZZ_CHECK(expected.has_value() && read == *expected);
  } catch (const std::exception&) {
    FUZZ_CHECK(!expected.has_value());
  }
}

// The drive table: three nested and side-by-side folders, each given a drive letter or none;
// a host path under one of them must take the Windows name of the deepest drive folder holding
// it (of equal ones, the first letter), its names behind that folder as they are, or none when a
// name is not UTF-8 or holds a backslash, or no drive holds it.
// A host path's names: "." and empty ones dropped, ".." taking back the one before.
std::vector<std::string> host_names(const std::string& path) {
  std::vector<std::string> out;
  for (const std::string& name : names(path)) {
    if (name != "..") {
      out.push_back(name);
    } else if (!out.empty()) {
      out.pop_back();
    }
  }
  return out;
}

void drive_table(fuzz::InputReader& in) {
  Machine& host = host_machine();
  std::vector<std::pair<char, std::string>> links;
  std::map<char, std::string> by_letter;
  for (size_t i = 0; i < 3; ++i) {
    const uint8_t pick = in.u8() % 27;
    if (pick == 26 || by_letter.count(static_cast<char>('A' + pick))) continue;
    by_letter[static_cast<char>('A' + pick)] = host.folders[i];
    links.emplace_back(static_cast<char>('a' + pick), host.folders[i]);
  }
  host.machine.set_drives(links);
  const std::string& folder = host.folders[in.u8() % 4];
  const std::vector<uint8_t> tail = in.rest();
  const std::string path = folder + "/" + std::string(tail.begin(), tail.end());

  const std::vector<std::string> parts = host_names(path);
  char letter = 0;
  size_t depth = 0;
  for (const auto& [drive, drive_folder] : by_letter) {  // in letter order
    const std::vector<std::string> target = host_names(drive_folder);
    if (target.size() > parts.size() || (letter != 0 && target.size() <= depth) ||
        !std::equal(target.begin(), target.end(), parts.begin()))
      continue;
    letter = drive;
    depth = target.size();
  }
  std::optional<std::u16string> expected;
  if (letter != 0) {
    expected = std::u16string{static_cast<char16_t>(letter), u':', u'\\'};
    for (size_t i = depth; i < parts.size() && expected; ++i) {
      const std::optional<std::u16string> name = oracle::utf16_of(parts[i]);
      if (!name || name->find(u'\\') != std::u16string::npos) {
        expected.reset();
        break;
      }
      if (i > depth) expected->push_back(u'\\');
      expected->append(*name);
    }
  }
  FUZZ_CHECK(platform::to_windows_path(path) == expected);
}

}  // namespace

// Input: which table (0: mountinfo, then a u8 length and the path to place, then the text;
// 1: a stored registry value's text; 2: the drive table, three letters (a byte each, 26 for
// none) for its folders, a byte picking the folder the path starts in, then the path's tail).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  switch (in.u8() % 3) {
    case 0:
      mount_table(in);
      break;
    case 1:
      registry_value(in);
      break;
    default:
      drive_table(in);
      break;
  }
  return 0;
}
