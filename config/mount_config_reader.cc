#include <cstring>
#include <stdexcept>
#include <string>

#include "config/json_cursor.h"
#include "config/member_path.h"
#include "config/mount_config.h"
#include "config/pool_name.h"
#include "platform/path_identity.h"
#include "platform/read_only_file.h"
#include "platform/win_error.h"
#include "platform/win_path.h"

namespace korven {
namespace {

constexpr size_t kMaxMembers = 16;

// Reads the whole file, refusing one that is too large or that changes size while it is read.
std::string read_config_bytes(std::u16string_view path) {
  platform::ReadOnlyFile file = platform::ReadOnlyFile::open(path);
  if (!file.valid()) {
    throw std::runtime_error(platform::with_last_error_detail("cannot open Korven mount config"));
  }
  std::optional<uint64_t> size = file.size();
  if (!size || *size > kMountConfigMaxBytes) {
    throw std::runtime_error("Korven mount config exceeds 1 MiB limit");
  }
  std::string bytes(static_cast<size_t>(*size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    std::optional<size_t> n = file.read_some(done, bytes.data() + done, bytes.size() - done);
    if (!n || *n == 0) throw std::runtime_error("cannot read Korven mount config");
    done += *n;
  }
  char extra;
  std::optional<size_t> n = file.read_some(done, &extra, 1);
  if (!n) throw std::runtime_error("cannot finish reading Korven mount config");
  if (*n != 0) throw std::runtime_error("Korven mount config changed while reading");
  file.close();
  return bytes;
}

// Keys seen so far; each may appear once.
struct SeenKeys {
  bool schema_version = false;
  bool drive = false;
  bool members = false;
  bool name = false;
  bool require_encrypted = false;
};

void refuse_duplicate(const JsonCursor& cursor, bool seen, const char* message) {
  if (seen) cursor.fail(message);
}

std::vector<std::u16string> read_members(JsonCursor& cursor, std::u16string_view folder) {
  cursor.expect('[');
  cursor.skip_whitespace();
  if (cursor.next_is(']')) {
    ++cursor.offset;
    cursor.fail("members must contain 1 to 16 paths");
  }
  std::vector<std::u16string> members;
  for (;;) {
    std::u16string text = cursor.read_string();
    MemberPathResult member = resolve_member_path(text, folder, members);
    if (member.error != nullptr) cursor.fail(member.error);
    members.push_back(std::move(member.path));
    if (members.size() > kMaxMembers) cursor.fail("too many members");
    cursor.skip_whitespace();
    if (cursor.next_is(']')) {
      ++cursor.offset;
      return members;
    }
    cursor.expect(',');
    cursor.skip_whitespace();
  }
}

char16_t read_drive(JsonCursor& cursor) {
  std::u16string text = cursor.read_string();
  if (text.size() != 2 || text[1] != u':') cursor.fail("drive must be a letter such as P:");
  char16_t letter = text[0];
  if (letter >= u'a' && letter <= u'z') return static_cast<char16_t>(letter - u'a' + u'A');
  if (letter >= u'A' && letter <= u'Z') return letter;
  cursor.fail("drive must be a letter such as P:");
}

bool read_literal(JsonCursor& cursor, const char* literal) {
  size_t length = std::strlen(literal);
  if (cursor.size - cursor.offset < length) return false;
  if (std::memcmp(cursor.data + cursor.offset, literal, length) != 0) return false;
  cursor.offset += length;
  return true;
}

// Reads the value of `key` at the cursor into `config`.
void read_field(JsonCursor& cursor, const std::u16string& key, std::u16string_view folder,
                SeenKeys& seen, MountConfig& config) {
  if (key == u"schema_version") {
    refuse_duplicate(cursor, seen.schema_version, "duplicate schema_version field");
    cursor.expect('1');
    seen.schema_version = true;
  } else if (key == u"members") {
    refuse_duplicate(cursor, seen.members, "duplicate members field");
    config.members = read_members(cursor, folder);
    seen.members = true;
  } else if (key == u"drive") {
    refuse_duplicate(cursor, seen.drive, "duplicate drive field");
    config.drive = read_drive(cursor);
    seen.drive = true;
  } else if (key == u"name") {
    refuse_duplicate(cursor, seen.name, "duplicate name field");
    config.name = cursor.read_string();
    validate_pool_name(config.name);
    seen.name = true;
  } else if (key == u"require_encrypted") {
    refuse_duplicate(cursor, seen.require_encrypted, "duplicate require_encrypted field");
    if (read_literal(cursor, "true")) {
      config.require_encrypted = true;
    } else if (read_literal(cursor, "false")) {
      config.require_encrypted = false;
    } else {
      cursor.fail("unexpected JSON value");
    }
    seen.require_encrypted = true;
  } else {
    cursor.fail("unknown field (passwords and keys are not allowed)");
  }
}

MountConfig parse_mount_config(JsonCursor& cursor, std::u16string_view folder) {
  if (cursor.size >= 3 && cursor.data[0] == 0xEF && cursor.data[1] == 0xBB &&
      cursor.data[2] == 0xBF) {
    cursor.offset = 3;
  }
  cursor.skip_whitespace();
  cursor.expect('{');
  MountConfig config;
  SeenKeys seen;
  cursor.skip_whitespace();
  if (cursor.next_is('}')) {
    ++cursor.offset;
  } else {
    for (;;) {
      std::u16string key = cursor.read_string();
      cursor.skip_whitespace();
      cursor.expect(':');
      cursor.skip_whitespace();
      read_field(cursor, key, folder, seen, config);
      cursor.skip_whitespace();
      if (cursor.next_is('}')) {
        ++cursor.offset;
        break;
      }
      cursor.expect(',');
      cursor.skip_whitespace();
    }
  }
  cursor.skip_whitespace();
  if (!cursor.at_end()) cursor.fail("trailing content");
  if (!seen.schema_version || !seen.drive || !seen.members) {
    cursor.fail_at(cursor.size, "schema_version, drive, and members are required");
  }
  return config;
}

}  // namespace

std::u16string config_folder(std::u16string_view config_path) {
  const std::u16string folder =
      platform::parent_path(platform::require_absolute_normal(config_path));
  // A "\\?\" folder is given back in plain form, so that its members save back; but not where
  // its names need the verbatim form ("d." is "d" in plain form): there the plain form would
  // name another folder, and its members other files.
  std::u16string plain = platform::without_verbatim_prefix(folder);
  return platform::valid_windows_path_names(plain) ? plain : folder;
}

MountConfig read_mount_config(std::u16string_view config_path) {
  if (config_path.empty()) throw std::invalid_argument("Korven mount config path is empty");
  // The names are judged as given, as every file call judges them: made normal, "//?/C:/p/x."
  // would become "\\?\C:\p\x." and be read as written, a file no other program reaches by that
  // text, and "\\?\C:\p\..\x" would have its ".." resolved where the system refuses it.
  if (!platform::valid_windows_path_names(config_path)) {
    throw std::runtime_error("cannot open Korven mount config");
  }
  std::u16string path = platform::require_absolute_normal(config_path);
  std::string bytes = read_config_bytes(path);
  JsonCursor cursor;
  cursor.data = reinterpret_cast<const uint8_t*>(bytes.data());
  cursor.size = bytes.size();
  return parse_mount_config(cursor, config_folder(path));
}

}  // namespace korven
