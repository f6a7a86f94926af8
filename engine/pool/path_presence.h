#ifndef KORVEN_ENGINE_POOL_PATH_PRESENCE_H_
#define KORVEN_ENGINE_POOL_PATH_PRESENCE_H_

#include <string>

namespace korven {

// Returns whether anything at all lies at `path`: a file, a folder or a link, even one that
// leads nowhere. A path whose folder or drive is missing names nothing.
// Throws std::system_error when the path cannot be examined for another reason.
bool something_exists_at(const std::u16string& path);

}  // namespace korven

#endif  // KORVEN_ENGINE_POOL_PATH_PRESENCE_H_
