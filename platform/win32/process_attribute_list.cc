#include "platform/process_attribute_list.h"

#include <windows.h>

#include "platform/win_error.h"

namespace korven::platform {

static_assert(sizeof(Handle) == sizeof(HANDLE), "the allow-list is handed over as HANDLEs");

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
  return UpdateProcThreadAttribute(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), 0,
                                   PROC_THREAD_ATTRIBUTE_HANDLE_LIST, const_cast<Handle*>(handles),
                                   count * sizeof(Handle), nullptr, nullptr) != 0;
}

void delete_process_attribute_list(void* list) {
  if (list != nullptr)
    DeleteProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list));
}

}  // namespace korven::platform
