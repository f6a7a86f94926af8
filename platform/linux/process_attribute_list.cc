#include "platform/process_attribute_list.h"

#include <new>

#include "platform/linux/process_attribute_list_internal.h"
#include "platform/win_error.h"

namespace korven::platform {

size_t process_attribute_list_size(uint32_t attribute_count) {
  if (attribute_count == 0 || attribute_count > 1) {
    set_last_error(kErrorInvalidParameter);
    return 0;
  }
  return sizeof(detail::AttributeList);
}

bool initialize_process_attribute_list(void* storage, size_t storage_size,
                                       uint32_t attribute_count) {
  if (storage == nullptr || attribute_count == 0 || attribute_count > 1 ||
      reinterpret_cast<uintptr_t>(storage) % alignof(detail::AttributeList) != 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  if (storage_size < sizeof(detail::AttributeList)) {
    set_last_error(kErrorInsufficientBuffer);
    return false;
  }
  new (storage) detail::AttributeList{detail::kAttributeListMagic, nullptr, 0};
  return true;
}

bool set_handle_list_attribute(void* list, const Handle* handles, size_t count) {
  auto* l = static_cast<detail::AttributeList*>(list);
  if (l == nullptr || l->magic != detail::kAttributeListMagic || l->handles != nullptr ||
      handles == nullptr || count == 0) {
    set_last_error(kErrorInvalidParameter);
    return false;
  }
  l->handles = handles;
  l->count = count;
  return true;
}

void delete_process_attribute_list(void* list) {
  auto* l = static_cast<detail::AttributeList*>(list);
  if (l == nullptr || l->magic != detail::kAttributeListMagic) return;
  l->magic = 0;
  l->handles = nullptr;
  l->count = 0;
}

}  // namespace korven::platform
