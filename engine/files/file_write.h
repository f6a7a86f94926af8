#ifndef KORVEN_ENGINE_FILES_FILE_WRITE_H_
#define KORVEN_ENGINE_FILES_FILE_WRITE_H_

// What a caller does to an open pool's files: namespace changes and listings, reads and
// writes of file data. Every change is committed as one journal record (journal_commit.cc)
// before it is applied, and a v4 to v6 write never overwrites live data.

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/state/pool_state.h"

namespace korven {

// The version-specific halves of Pool::write_file, run under the pool mutex after its common
// checks (length, lookup, directory, read-only, a non-empty write). Both return the count
// written. A failed member data write, checksum write or flush clears `writable` and
// propagates; failures before the data writes leave the pool as it was.

// v1 to v3: the data goes to fresh space at member data tails (v1 and v2: the file's placement
// member; v3: the members with the most room), then one write record is committed.
uint64_t write_file_at_tails(PoolState& state, std::string_view path, uint64_t offset,
                             std::span<const uint8_t> data);

// v4 to v6: copy-on-write in chunks of at most 4 MiB, one record per chunk. May return a
// shorter count when a later chunk finds no space or room while the pool stays writable.
uint64_t write_file_copy_on_write(PoolState& state, std::string_view path, uint64_t offset,
                                  std::span<const uint8_t> data);

}  // namespace korven

#endif  // KORVEN_ENGINE_FILES_FILE_WRITE_H_
