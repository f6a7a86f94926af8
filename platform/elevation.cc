/*
 * Answers the elevation query from a test override set under a mutex when one is set, else from
 * the host's token.
 */
#include "platform/elevation.h"

#include <mutex>

#include "platform/system_queries.h"
#include "platform/win_error.h"

namespace korven::platform {
namespace {

std::mutex g_mutex;
// Empty means no override; holding nullopt makes the query fail with access denied.
std::optional<std::optional<uint32_t>> g_override;

}  // namespace

bool query_token_elevation(uint32_t& elevation) {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) {
      if (!*g_override) {
        set_last_error(kErrorAccessDenied);
        return false;
      }
      elevation = **g_override;
      return true;
    }
  }
  // The host is asked outside the lock.
  return detail::process_token_elevation(elevation);
}

void set_token_elevation_for_testing(std::optional<std::optional<uint32_t>> answer) {
  std::lock_guard lock(g_mutex);
  g_override = answer;
}

}  // namespace korven::platform
