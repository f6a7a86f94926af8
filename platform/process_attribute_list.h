#ifndef KORVEN_PLATFORM_PROCESS_ATTRIBUTE_LIST_H_
#define KORVEN_PLATFORM_PROCESS_ATTRIBUTE_LIST_H_

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"

namespace korven::platform {

// The process-thread attribute list of a process start, as Windows keeps it: the caller sizes
// it, gives it storage, initialises it, sets attributes, hands it to create_process and deletes
// it. The only attribute is the handle allow-list (PROC_THREAD_ATTRIBUTE_HANDLE_LIST). The list
// refers to the caller's handle array; that array must outlive every use of the list.

// The bytes an attribute list of `attribute_count` attributes needs
// (InitializeProcThreadAttributeList with no list). 0, with the last error set, when the count
// is 0 or larger than this platform supports (1).
size_t process_attribute_list_size(uint32_t attribute_count);

// Initialises `storage` (at least process_attribute_list_size(attribute_count) bytes, suitably
// aligned for a pointer) as an empty list. False with ERROR_INSUFFICIENT_BUFFER (122) when
// `storage_size` is too small, ERROR_INVALID_PARAMETER (87) for a bad count or storage.
bool initialize_process_attribute_list(void* storage, size_t storage_size,
                                       uint32_t attribute_count);

// Sets the handle allow-list attribute to `count` handles at `handles` (UpdateProcThreadAttribute
// with PROC_THREAD_ATTRIBUTE_HANDLE_LIST; the byte length is count times the size of a handle).
// False with ERROR_INVALID_PARAMETER (87) for a list that is not initialised, an attribute that
// is already set, or no handles.
bool set_handle_list_attribute(void* list, const Handle* handles, size_t count);

// Deletes an initialised list (DeleteProcThreadAttributeList). The storage stays the caller's.
void delete_process_attribute_list(void* list);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_PROCESS_ATTRIBUTE_LIST_H_
