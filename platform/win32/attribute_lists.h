#ifndef KORVEN_PLATFORM_WIN32_ATTRIBUTE_LISTS_H_
#define KORVEN_PLATFORM_WIN32_ATTRIBUTE_LISTS_H_

#include <optional>
#include <vector>

#include "platform/handle.h"

// The allow-lists set on the live attribute lists, by the list's address. The system keeps its
// own copy out of reach; this one lets a process start check the list as Windows does, on hosts
// that do not check it themselves. Used inside platform/ only.
namespace korven::platform::win32 {

void remember_handle_list(const void* list, const Handle* handles, size_t count);
void forget_handle_list(const void* list);
// The allow-list set on `list`, nullopt when none is.
std::optional<std::vector<Handle>> handle_list_of(const void* list);

}  // namespace korven::platform::win32

#endif  // KORVEN_PLATFORM_WIN32_ATTRIBUTE_LISTS_H_
