#include "platform/registry.h"

#include <windows.h>

#include "platform/win32/native.h"

namespace korven::platform {

uint32_t reg_get_multi_sz(std::u16string_view key, std::u16string_view value, void* data,
                          uint32_t* size) {
  DWORD bytes = data != nullptr ? *size : 0;
  const LSTATUS status =
      RegGetValueW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), win32::wide(value).c_str(),
                   RRF_RT_REG_MULTI_SZ, nullptr, data, &bytes);
  *size = bytes;
  return static_cast<uint32_t>(status);
}

}  // namespace korven::platform
