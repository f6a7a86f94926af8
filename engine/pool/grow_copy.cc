#include "engine/pool/grow_copy.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/wipe.h"
#include "engine/layout/data_area.h"
#include "engine/member/disk_image.h"
#include "engine/space/data_checksum.h"

namespace korven {
namespace {

constexpr uint64_t kChunk = 1048576;

bool all_zero(const uint8_t* bytes, uint64_t length) {
  // Zero first byte and every byte equal to the one before it.
  return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

}  // namespace

std::unique_ptr<PoolMember> copy_member_to_larger_image(PoolMember& source,
                                                        const std::u16string& destination_path,
                                                        uint64_t new_size, const DerivedKey* key) {
  const uint64_t old_size = source.header.member_size;
  auto image = std::make_unique<DiskImage>(destination_path, /*create_new=*/true,
                                           /*read_only=*/false);
  image->set_size(new_size);

  // Stored bytes as they are, ciphertext included: headers, journal, checkpoints, data and
  // the old checksum area. Space never written stays a hole in the new image.
  std::vector<uint8_t> chunk(kChunk, 0);
  for (uint64_t offset = 0; offset < old_size; offset += kChunk) {
    const uint64_t length = std::min(kChunk, old_size - offset);
    source.device->read(offset, chunk.data(), length);
    if (!all_zero(chunk.data(), length)) image->write(offset, chunk.data(), length);
  }

  const bool resized = new_size != old_size;
  if (resized) {
    // The old checksum area becomes data space of the larger member, never written so far.
    std::fill(chunk.begin(), chunk.end(), 0);
    const uint64_t old_area = checksum_area_start(6, old_size);
    for (uint64_t offset = old_area; offset < old_size; offset += kChunk) {
      image->write(offset, chunk.data(), std::min(kChunk, old_size - offset));
    }
  }

  auto destination = std::make_unique<PoolMember>(std::move(image), /*test_io_hooks=*/false);
  destination->header = source.header;
  if (key != nullptr) destination->attach_cipher(*key);

  if (resized) {
    const uint64_t groups =
        (data_block_count(6, old_size) + kChecksumGroupBlocks - 1) / kChecksumGroupBlocks;
    std::array<uint8_t, kChecksumPageSize> page{};
    WipeOnExit wipe_page(page.data(), page.size());
    for (uint64_t group = 0; group < groups; ++group) {
      for (uint8_t which = 0; which < 2; ++which) {
        source.read(v6_checksum_page_offset(old_size, group, which), page.data(), page.size());
        destination->write(v6_checksum_page_offset(new_size, group, which), page.data(),
                           page.size());
      }
    }
  }
  destination->sync();
  return destination;
}

}  // namespace korven
