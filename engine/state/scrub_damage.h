#ifndef KORVEN_ENGINE_STATE_SCRUB_DAMAGE_H_
#define KORVEN_ENGINE_STATE_SCRUB_DAMAGE_H_

#include <cstdint>
#include <functional>
#include <string>

namespace korven {

// One bad data block found by a scrub. Both offsets are those of the block's first byte.
struct ScrubDamage {
  std::string path;  // the file the block belongs to
  uint8_t member = 0;
  uint64_t logical_offset = 0;   // within the file
  uint64_t physical_offset = 0;  // on the member

  bool operator==(const ScrubDamage&) const = default;
};

// Called once per bad block, on the scrubbing thread, while the pool's mutex is held: it must
// not call any operation of the same pool.
using ScrubCallback = std::function<void(const ScrubDamage&)>;

}  // namespace korven

#endif  // KORVEN_ENGINE_STATE_SCRUB_DAMAGE_H_
