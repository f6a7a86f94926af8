// Committing one metadata change: the record goes to every member's journal, with a
// terminator behind it and a durable flush, before the change is applied in memory. So a change
// that was applied is always on every member, and a scan stops right behind the last record.
#include <optional>
#include <string>
#include <vector>

#include "common/le.h"
#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool_state.h"
#include "platform/process.h"

namespace korven {
namespace {

// A fault-injection hook: a checkpoint after every v6 write record. Read at every commit.
bool checkpoint_after_write_requested() {
  const std::optional<std::string> value =
      platform::get_env("KORVEN_TEST_V6_CHECKPOINT_AFTER_WRITE");
  return value && *value == "1";
}

void refuse_unless_writable(const PoolState& state) {
  if (!state.writable) {
    throw Error("pool is read-only after journal divergence or a failed write",
                ErrorCode::read_only);
  }
}

}  // namespace

void PoolState::commit_journal_record(const std::vector<uint8_t>& payload) {
  refuse_unless_writable(*this);
  commit_framed_journal_record(payload, frame_journal_record(next_sequence, payload, layout));
}

void PoolState::commit_framed_journal_record(const std::vector<uint8_t>& payload,
                                             std::vector<uint8_t> record) {
  refuse_unless_writable(*this);
  if (record.size() < kRecordHeaderSize ||
      get_u64(record.data(), kRecordSequenceOffset) != next_sequence) {
    record = frame_journal_record(next_sequence, payload, layout);
  }

  // From here on the record may reach some members, so any failure leaves the pool read-only:
  // the next open compares the members' journals and replays only what they share.
  try {
    const uint64_t terminator_size = journal_unit_size(layout);
    if (layout.version <= 3) {
      const uint64_t end = layout.journal_offset + layout.journal_size;
      if (journal_position > end || record.size() + terminator_size > end - journal_position) {
        throw Error("metadata journal is full", ErrorCode::full);
      }
    } else {
      const uint64_t end =
          uint64_t{journal_half} * kJournalHalfSize + layout.journal_offset + kJournalHalfSize;
      if (journal_position + layout.block_size + record.size() > end) take_checkpoint();
    }

    const std::vector<uint8_t> terminator(terminator_size, 0);
    for (auto& member : members) {
      member->write(journal_position, record.data(), record.size());
      member->write(journal_position + record.size(), terminator.data(), terminator.size());
      member->sync();
    }
    apply_journal_record(payload);
    journal_position += record.size();
    next_sequence += 1;

    if (layout.version == 6 && payload[0] == static_cast<uint8_t>(JournalOp::write) &&
        checkpoint_after_write_requested()) {
      take_checkpoint();
    }
  } catch (...) {
    writable = false;
    throw;
  }
}

}  // namespace korven
