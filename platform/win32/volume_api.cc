#include "platform/volume_api.h"

#include <windows.h>

#include <functional>

#include "platform/win32/drive_type.h"
#include "platform/win32/native.h"

namespace korven::platform {

struct VolumeSearch::State {
  HANDLE find = INVALID_HANDLE_VALUE;
  ~State() {
    if (find != INVALID_HANDLE_VALUE) FindVolumeClose(find);
  }
};

VolumeSearch::VolumeSearch() = default;
VolumeSearch::~VolumeSearch() = default;
VolumeSearch::VolumeSearch(VolumeSearch&&) noexcept = default;
VolumeSearch& VolumeSearch::operator=(VolumeSearch&&) noexcept = default;

VolumeSearch find_first_volume(char16_t* buffer, uint32_t units) {
  win32::WideBuffer out(units);
  VolumeSearch search;
  // The owner exists before the search does, so no failed allocation can leave it open.
  auto state = std::make_unique<VolumeSearch::State>();
  state->find = FindFirstVolumeW(out.data(), out.size());
  if (state->find == INVALID_HANDLE_VALUE) return search;
  out.copy_to(buffer);
  search.state_ = std::move(state);
  return search;
}

bool find_next_volume(VolumeSearch& search, char16_t* buffer, uint32_t units) {
  win32::WideBuffer out(units);
  const HANDLE h = search.valid() ? search.state_->find : INVALID_HANDLE_VALUE;
  if (!FindNextVolumeW(h, out.data(), out.size())) return false;
  out.copy_to(buffer);
  return true;
}

bool get_volume_path_names_for_volume_name(std::u16string_view volume_name, char16_t* buffer,
                                           uint32_t units, uint32_t* needed) {
  win32::WideBuffer out(units);
  DWORD length = 0;
  const bool ok = GetVolumePathNamesForVolumeNameW(win32::wide(volume_name).c_str(), out.data(),
                                                   out.size(), &length) != 0;
  if (needed != nullptr) *needed = length;
  if (ok) out.copy_to(buffer);
  return ok;
}

bool get_volume_name_for_volume_mount_point(std::u16string_view mount_point, char16_t* buffer,
                                            uint32_t units) {
  win32::WideBuffer out(units);
  if (!GetVolumeNameForVolumeMountPointW(win32::wide(mount_point).c_str(), out.data(),
                                         out.size())) {
    return false;
  }
  out.copy_to(buffer);
  return true;
}

bool get_volume_path_name(std::u16string_view path, char16_t* buffer, uint32_t units) {
  win32::WideBuffer out(units);
  if (!GetVolumePathNameW(win32::wide(path).c_str(), out.data(), out.size())) return false;
  out.copy_to(buffer);
  return true;
}

namespace {

std::function<uint32_t(std::u16string_view)>& drive_type_override() {
  static std::function<uint32_t(std::u16string_view)> answer;
  return answer;
}

}  // namespace

void win32::set_drive_type_for_testing(std::function<uint32_t(std::u16string_view)> answer) {
  drive_type_override() = std::move(answer);
}

uint32_t get_drive_type(std::u16string_view root_path) {
  if (const auto& answer = drive_type_override()) return answer(root_path);
  return GetDriveTypeW(win32::wide(root_path).c_str());
}

bool get_volume_information(std::u16string_view root_path, char16_t* label, uint32_t label_units,
                            char16_t* file_system, uint32_t file_system_units) {
  win32::WideBuffer label_out(label != nullptr ? label_units : 0);
  win32::WideBuffer file_system_out(file_system != nullptr ? file_system_units : 0);
  if (!GetVolumeInformationW(win32::wide(root_path).c_str(), label_out.data(), label_out.size(),
                             nullptr, nullptr, nullptr, file_system_out.data(),
                             file_system_out.size())) {
    return false;
  }
  label_out.copy_to(label);
  file_system_out.copy_to(file_system);
  return true;
}

bool get_disk_free_space(std::u16string_view root_path, uint64_t* free_to_caller, uint64_t* total,
                         uint64_t* total_free) {
  ULARGE_INTEGER caller{};
  ULARGE_INTEGER all{};
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(win32::wide(root_path).c_str(), &caller, &all, &free)) return false;
  if (free_to_caller != nullptr) *free_to_caller = caller.QuadPart;
  if (total != nullptr) *total = all.QuadPart;
  if (total_free != nullptr) *total_free = free.QuadPart;
  return true;
}

uint32_t query_dos_device_names(char16_t* buffer, uint32_t units) {
  win32::WideBuffer out(units);
  const DWORD stored = QueryDosDeviceW(nullptr, out.data(), out.size());
  if (stored != 0) out.copy_to(buffer);
  return stored;
}

uint32_t get_windows_directory(char16_t* buffer, uint32_t units) {
  win32::WideBuffer out(units);
  const UINT length = GetWindowsDirectoryW(out.data(), out.size());
  if (length != 0 && length < units) out.copy_to(buffer);
  return length;
}

}  // namespace korven::platform
