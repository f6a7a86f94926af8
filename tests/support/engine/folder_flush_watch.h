#ifndef KORVEN_TESTS_SUPPORT_ENGINE_FOLDER_FLUSH_WATCH_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_FOLDER_FLUSH_WATCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace korven::test {

// While it lives, records every folder the platform is asked to flush durably, in order. Each
// flush first runs `on_flush` (to look at the disk at that moment) and then fails with the
// Windows error `fail_with`, unless that is 0.
class FolderFlushWatch {
 public:
  explicit FolderFlushWatch(uint32_t fail_with = 0, std::function<void()> on_flush = {})
      : fail_with_(fail_with), on_flush_(std::move(on_flush)) {
    platform::set_folder_flush_observer_for_testing([this](std::u16string_view folder) {
      folders_.emplace_back(folder);
      if (on_flush_) on_flush_();
      return fail_with_;
    });
  }
  ~FolderFlushWatch() { platform::set_folder_flush_observer_for_testing(nullptr); }
  FolderFlushWatch(const FolderFlushWatch&) = delete;
  FolderFlushWatch& operator=(const FolderFlushWatch&) = delete;

  const std::vector<std::u16string>& folders() const { return folders_; }

 private:
  uint32_t fail_with_;
  std::function<void()> on_flush_;
  std::vector<std::u16string> folders_;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_FOLDER_FLUSH_WATCH_H_
