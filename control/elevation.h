#ifndef KORVEN_CONTROL_ELEVATION_H_
#define KORVEN_CONTROL_ELEVATION_H_

namespace korven {

// Returns whether this process runs elevated: true only when its token can be read and says so.
// Any failure answers false. Never throws.
bool process_is_elevated() noexcept;

}  // namespace korven

#endif  // KORVEN_CONTROL_ELEVATION_H_
