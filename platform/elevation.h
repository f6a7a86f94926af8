#ifndef KORVEN_PLATFORM_ELEVATION_H_
#define KORVEN_PLATFORM_ELEVATION_H_

#include <cstdint>
#include <optional>

namespace korven::platform {

// Reads the elevation of this process's token (OpenProcessToken with TOKEN_QUERY, then
// GetTokenInformation of TokenElevation): non-zero when the process runs with administrative
// rights, which on this host means an effective user id of 0. False with the last error set when
// the token cannot be read.
bool query_token_elevation(uint32_t& elevation);

// For tests: while set, query_token_elevation answers this instead of asking the host; a value
// of nullopt inside makes the query fail (ERROR_ACCESS_DENIED). Pass std::nullopt to restore.
// Process-wide.
void set_token_elevation_for_testing(std::optional<std::optional<uint32_t>> answer);

}  // namespace korven::platform

#endif  // KORVEN_PLATFORM_ELEVATION_H_
