#include "platform/process_attribute_list.h"

#include <windows.h>

#include <map>
#include <mutex>

#include "platform/win32/attribute_lists.h"
#include "platform/win_error.h"

namespace korven::platform {

static_assert(sizeof(Handle) == sizeof(HANDLE), "the allow-list is handed over as HANDLEs");

namespace {

struct HandleLists {
  std::mutex mutex;
  std::map<const void*, std::vector<Handle>> lists;
};

HandleLists& handle_lists() {
  static HandleLists lists;
  return lists;
}

}  // namespace

namespace win32 {

void remember_handle_list(const void* list, const Handle* handles, size_t count) {
  HandleLists& all = handle_lists();
  std::lock_guard lock(all.mutex);
  all.lists[list].assign(handles, handles + count);
}

void forget_handle_list(const void* list) {
  HandleLists& all = handle_lists();
  std::lock_guard lock(all.mutex);
  all.lists.erase(list);
}

std::optional<std::vector<Handle>> handle_list_of(const void* list) {
  HandleLists& all = handle_lists();
  std::lock_guard lock(all.mutex);
  auto found = all.lists.find(list);
  if (found == all.lists.end()) return std::nullopt;
  return found->second;
}

}  // namespace win32

size_t process_attribute_list_size(uint32_t attribute_count) {
  if (attribute_count == 0) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  SIZE_T size = 0;
  // With no list the call fails by design and answers the size.
  InitializeProcThreadAttributeList(nullptr, attribute_count, 0, &size);
  return size;
}

bool initialize_process_attribute_list(void* storage, size_t storage_size,
                                       uint32_t attribute_count) {
  if (storage == nullptr || attribute_count == 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  SIZE_T size = storage_size;
  return InitializeProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage),
                                           attribute_count, 0, &size) != 0;
}

bool set_handle_list_attribute(void* list, const Handle* handles, size_t count) {
  if (list == nullptr || handles == nullptr || count == 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  if (!UpdateProcThreadAttribute(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), 0,
                                 PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<Handle*>(handles),
                                 count * sizeof(Handle), nullptr, nullptr)) {
    return false;
  }
  win32::remember_handle_list(list, handles, count);
  return true;
}

void delete_process_attribute_list(void* list) {
  if (list == nullptr) return;
  win32::forget_handle_list(list);
  DeleteProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list));
}

}  // namespace korven::platform
