#ifndef KORVEN_PLATFORM_LINUX_PROCESS_ATTRIBUTE_LIST_INTERNAL_H_
#define KORVEN_PLATFORM_LINUX_PROCESS_ATTRIBUTE_LIST_INTERNAL_H_

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"

// The layout behind an attribute list's storage; for platform/ only.
namespace korven::platform::detail {

inline constexpr uint64_t kAttributeListMagic = 0x4b52564154545231ull;

struct AttributeList {
  uint64_t magic;
  const Handle* handles;  // the allow-list, or null while unset
  size_t count;
};

}  // namespace korven::platform::detail

#endif  // KORVEN_PLATFORM_LINUX_PROCESS_ATTRIBUTE_LIST_INTERNAL_H_
