// The exports' arguments as a caller may pass them: texts, member path lists, passwords, drives,
// and a whole format call with its sizes. Each reader keeps exactly what it was given or refuses
// it for the documented reason; the export answers every call with one error document.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/korven_bridge.h"
#include "bridge/password_argument.h"
#include "common/utf.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/temp_dir.h"

using namespace korven;

namespace {

std::u16string units_of(fuzz::InputReader& in) {
  std::u16string units;
  while (in.remaining() >= 2) units.push_back(static_cast<char16_t>(in.u16()));
  return units;
}

// The texts of `units` between NULs, up to `count` of them.
std::vector<std::u16string> split(const std::u16string& units, size_t count) {
  std::vector<std::u16string> parts;
  size_t begin = 0;
  while (parts.size() < count && begin <= units.size()) {
    size_t end = units.find(u'\0', begin);
    if (end == std::u16string::npos) end = units.size();
    parts.push_back(units.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

void wide_text(fuzz::InputReader& in) {
  const bool required = in.u8() & 1;
  const std::u16string units = units_of(in);
  const std::u16string expected = units.substr(0, units.find(u'\0'));
  try {
    FUZZ_CHECK(read_wide_argument(units.c_str(), "text", required) == expected);
    FUZZ_CHECK(!required || !expected.empty());
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(required && expected.empty());
  }
}

void member_list(fuzz::InputReader& in) {
  const uint32_t count = in.u8() % 20;
  const std::vector<std::u16string> paths = split(units_of(in), count);
  std::vector<const char16_t*> pointers(count, nullptr);
  for (size_t i = 0; i < paths.size(); ++i) pointers[i] = paths[i].c_str();
  bool valid = count >= 1 && count <= kMaxMemberPaths && paths.size() == count;
  for (const auto& path : paths) valid = valid && !path.empty();
  try {
    FUZZ_CHECK(read_member_path_list(pointers.data(), count) == paths);
    FUZZ_CHECK(valid);
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!valid);
  }
}

// The refusal the password rules give `length` units at `units` (null with `null_pointer`), in
// their order, or nothing for a password that must be taken.
const char* password_refusal(bool null_pointer, uint32_t length, const std::u16string& units) {
  if (!null_pointer && length == 0) return "password length is zero";
  if ((null_pointer && length != 0) || length > 4096)
    return "password pointer or length is invalid";
  if (null_pointer) return nullptr;
  const std::u16string given = units.substr(0, length);
  if (given.find(u'\0') != std::u16string::npos) return "password contains a null character";
  for (size_t i = 0; i < given.size(); ++i) {
    const bool high = given[i] >= 0xD800 && given[i] < 0xDC00;
    const bool low = given[i] >= 0xDC00 && given[i] < 0xE000;
    if (high && i + 1 < given.size() && given[i + 1] >= 0xDC00 && given[i + 1] < 0xE000) {
      ++i;
    } else if (high || low) {
      return "password is not valid Unicode";
    }
  }
  return nullptr;
}

void password(fuzz::InputReader& in) {
  const bool null_pointer = in.u8() & 1;
  const uint32_t length = in.u16() % 5000;
  std::u16string units = units_of(in);
  units.resize(std::max<size_t>(units.size(), length), u'a');
  const char16_t* pointer = null_pointer ? nullptr : units.data();
  const char* refusal = password_refusal(null_pointer, length, units);
  try {
    const std::optional<SecureString> read = read_password_argument(pointer, length);
    FUZZ_CHECK(refusal == nullptr);
    if (!read) {
      FUZZ_CHECK(null_pointer && length == 0);
      return;
    }
    FUZZ_CHECK(!null_pointer);
    const ByteSpan bytes = read->bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data), bytes.size);
    FUZZ_CHECK(utf8_to_utf16(text) == units.substr(0, length));
  } catch (const std::invalid_argument& error) {
    FUZZ_CHECK(refusal != nullptr && std::string(error.what()) == refusal);
  }
}

void drive(fuzz::InputReader& in) {
  const uint32_t value = in.u32();
  const char16_t unit = static_cast<char16_t>(value & 0xFFFF);
  const bool letter = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z');
  try {
    const char16_t read = read_drive_argument(value);
    FUZZ_CHECK(letter && (read == unit || read == unit - u'a' + u'A'));
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!letter);
  }
}

// A whole format call on a drive the drive table does not name, so nothing is ever created:
// the sizes, the count and the password are checked on the way to the refusal.
void format_call(fuzz::InputReader& in) {
  static test::TempDir dir;  // an empty drive table: no drive reaches the host
  static const bool table_made = [] {
    return std::filesystem::create_directories(dir.host_root() + "/dosdevices");
  }();
  (void)table_made;
  const uint8_t flags = in.u8();
  const uint32_t count = in.u8() % 18;
  std::vector<uint64_t> sizes;
  for (uint32_t i = 0; i < count; ++i) sizes.push_back(in.u64());
  // Under 12 UTF-8 bytes: a password the format would take costs a key derivation, far longer
  // than the rest of a run (the password reader has its own case above).
  const uint32_t password_length = in.u8() % 4;
  std::u16string units = units_of(in);
  units.resize(std::max<size_t>(units.size(), password_length), u'p');

  std::vector<std::u16string> paths;
  std::vector<const char16_t*> pointers;
  for (uint32_t i = 0; i < count; ++i)
    paths.push_back(u"Q:\\pool\\m" + std::u16string(1, u'a' + i));
  for (const auto& path : paths) pointers.push_back(path.c_str());
  char* out = nullptr;
  const int32_t result = korven_bridge_format_v6(
      flags & 1 ? nullptr : pointers.data(), flags & 2 ? nullptr : sizes.data(), count,
      flags & 4 ? nullptr : units.data(), password_length, &out);
  FUZZ_CHECK(result == 1 && out != nullptr);
  const std::string document(out);
  korven_bridge_free(out);
  FUZZ_CHECK(document.starts_with("{\"error\":\"") && document.ends_with("\"}"));
  for (unsigned char c : document) FUZZ_CHECK(c >= 0x20);
}

}  // namespace

// Input: which argument (text, member list, password, drive, format call), then its fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  switch (in.u8() % 5) {
    case 0:
      wide_text(in);
      break;
    case 1:
      member_list(in);
      break;
    case 2:
      password(in);
      break;
    case 3:
      drive(in);
      break;
    default:
      format_call(in);
      break;
  }
  return 0;
}
