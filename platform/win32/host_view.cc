#include "platform/host_view.h"

namespace korven::platform {

// Windows answers every lookup from its own tables; there is nothing to hold.
HostViewScope::HostViewScope() : outermost_(false) {}
HostViewScope::~HostViewScope() = default;

}  // namespace korven::platform
