#ifndef KORVEN_TESTS_SUPPORT_ACCESS_LIST_H_
#define KORVEN_TESTS_SUPPORT_ACCESS_LIST_H_

#include <sys/xattr.h>

#include <cstdint>
#include <initializer_list>
#include <string>

// POSIX access lists for the Linux stand-in's tests, written as the kernel stores them (a 4-byte
// version, then a 16-bit tag, 16-bit permissions and a 32-bit id per entry), so no tool is needed.
namespace korven::test {

struct AccessEntry {
  uint16_t tag;  // 0x01 owner, 0x02 a user, 0x04 the group, 0x08 a group, 0x10 mask, 0x20 others
  uint16_t perm;
  uint32_t id;  // the user or group of a 0x02 or 0x08 entry, else ~0u
};

// Sets the list `attribute` ("system.posix_acl_access" or "system.posix_acl_default") of `path`;
// false where the file system keeps no lists.
inline bool set_access_list(const std::string& path, const char* attribute,
                            std::initializer_list<AccessEntry> entries) {
  std::string list;
  const auto append = [&list](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) list.push_back(static_cast<char>(value >> (8 * i)));
  };
  append(2, 4);
  for (const AccessEntry& entry : entries) {
    append(entry.tag, 2);
    append(entry.perm, 2);
    append(entry.id, 4);
  }
  return ::setxattr(path.c_str(), attribute, list.data(), list.size(), 0) == 0;
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ACCESS_LIST_H_
