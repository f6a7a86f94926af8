#ifndef KORVEN_ENGINE_MEMBER_DISK_IMAGE_H_
#define KORVEN_ENGINE_MEMBER_DISK_IMAGE_H_

#include <cstdint>
#include <string>

#include "engine/member/member_device.h"
#include "platform/file.h"

namespace korven {

// A member held in an image file. The image is never shared: while a DiskImage is open, every
// other open of the same file, in this process or another, fails.
class DiskImage : public MemberDevice {
 public:
  // The three modes: a new image (create_new, read-write), an existing image read-only, or an
  // existing image read-write. Throws Error io with the mode's message and the path.
  DiskImage(std::u16string path, bool create_new, bool read_only);
  ~DiskImage() override = default;
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // The size of the open image. The image is asked rather than its path, which may have been
  // replaced since it was opened. Throws std::filesystem::filesystem_error on failure.
  uint64_t size() override;
  void read(uint64_t offset, void* buffer, uint64_t length) override;
  void write(uint64_t offset, const void* data, uint64_t length) override;
  // Does nothing for a read-only image.
  void flush_durable() override;
  // Passed on to the image file once; later calls cost nothing.
  void hint_sequential() override;

  // Sets the file's size; the grown part reads as zeros. The Windows build allocates the grown
  // space at once, so a volume without room fails here; the Linux build leaves a hole
  // (platform/file.h). Callers size a new image before writing to it.
  // Throws Error io "cannot size member image", Error read_only "member image is read-only".
  void set_size(uint64_t size);

  const std::u16string& path() const { return path_; }
  bool read_only() const { return read_only_; }

 private:
  std::u16string path_;
  platform::File file_;
  bool read_only_;
  bool size_checked_ = false;  // a read has been found to lie inside the file
  bool sequential_hinted_ = false;
};

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_DISK_IMAGE_H_
