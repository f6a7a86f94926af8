#ifndef KORVEN_PLATFORM_FILE_REPLACE_H_
#define KORVEN_PLATFORM_FILE_REPLACE_H_

#include <string_view>

namespace korven::platform {

// Moves the file `from` to `to` in one step, replacing a file at `to`, and returns only once the
// move itself is on disk (the folder holding `to` is flushed). A reader of `to` sees the old
// file or the new one, never a mixture. Both paths must be on one volume (else
// ERROR_NOT_SAME_DEVICE, 17); a folder at `to` is not replaced (ERROR_ACCESS_DENIED, 5).
// Returns false with the last error set on failure; when only the flush failed, the move has
// happened. Never throws.
bool replace_file_durable(std::u16string_view from, std::u16string_view to);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_FILE_REPLACE_H_
