#ifndef KORVEN_CONTROL_MOUNT_ENVIRONMENT_H_
#define KORVEN_CONTROL_MOUNT_ENVIRONMENT_H_

#include <string>
#include <string_view>

namespace korven {

// The folder of the file-system driver's programs, put first on the mount program's Path.
inline constexpr std::u16string_view kWinFspFolder = u"C:\\Program Files (x86)\\WinFsp\\bin";

// Returns a new environment block for the mount program: this process's entries, every "Path"
// entry (its name in any case) replaced by "Path=" + `folder` + ";" + its old value, or, without
// any, "Path=" + `folder` added; sorted by ordinal comparison with case ignored; each entry
// followed by a NUL and the block by one more. Throws std::system_error "cannot read process
// environment" when the environment cannot be read.
std::u16string mount_environment_block(std::u16string_view folder);

}  // namespace korven

#endif  // KORVEN_CONTROL_MOUNT_ENVIRONMENT_H_
