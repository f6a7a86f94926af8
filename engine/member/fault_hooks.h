#ifndef KORVEN_ENGINE_MEMBER_FAULT_HOOKS_H_
#define KORVEN_ENGINE_MEMBER_FAULT_HOOKS_H_

#include <atomic>
#include <cstdint>

namespace korven {

// Crash-consistency testing of member I/O. Two environment variables, read once per process,
// switch it on: "KORVEN_TEST_V4_CRASH_AT" ("before:N" or "after:N") stops the process with exit
// code 86 just before or just after the N-th hooked write or sync, and "KORVEN_TEST_V4_TRACE_IO"
// = "1" prints one numbered line per hooked event to standard error. Only members whose
// `test_io_hooks` flag is set call these functions, around each write and sync:
//
//   uint64_t ordinal = v4_test_io_event(V4IoEvent::write, offset, length);  // may end the process
//   device->write(offset, data, length);   // (plain or encrypted)
//   v4_test_io_after(ordinal);             // skipped when the write throws
//
// and the same with V4IoEvent::sync, offset 0 and length 0 around flush_durable.

// The settings of the process. crash_index 0 means no crash point; crash_after false means the
// process ends before the chosen event's I/O.
struct V4TestHookSettings {
  uint64_t crash_index = 0;
  bool crash_after = false;
  bool trace_io = false;
};

enum class V4IoEvent { write, sync };

// The event's name in the trace: "write" or "sync".
const char* v4_io_event_name(V4IoEvent event);

// Parses both variables from the environment as they are now.
// Throws Error invalid_argument "invalid v4 crash-test point" when KORVEN_TEST_V4_CRASH_AT is
// set, non-empty and neither "before:..." nor "after:...", and "invalid v4 crash-test index" when
// what follows the colon is not a decimal number from 1 to 2^64-1 (digits only).
V4TestHookSettings load_v4_test_hooks();

// Number of hooked events counted so far in this process (0 until the first counted one).
uint64_t v4_test_io_ordinal();

namespace hooks_detail {
// 0: settings not parsed yet; 1: parsed, hooks off; 2: parsed, crash point or tracing on.
extern std::atomic<uint8_t> hook_state;
uint64_t record_event(V4IoEvent event, uint64_t offset, uint64_t length);
[[noreturn]] void crash_after_io();
extern uint64_t crash_after_index;  // set once, before hook_state becomes 2
}  // namespace hooks_detail

// Records one hooked event before its I/O and returns its ordinal (the first counted event of
// the process is 1), or 0 when neither a crash point nor tracing is set. Parses the settings on
// the first call of the process; when parsing throws, nothing is marked done, the error
// propagates, and the next call parses again. Prints the trace line when tracing and ends the
// process with exit code 86 when the ordinal is the "before" crash point.
// Once the settings are known to be off, a call costs one flag test.
inline uint64_t v4_test_io_event(V4IoEvent event, uint64_t offset, uint64_t length) {
  if (hooks_detail::hook_state.load(std::memory_order_acquire) == 1) return 0;
  return hooks_detail::record_event(event, offset, length);
}

// The "after" chance, once the event's I/O has completed: ends the process with exit code 86
// when `ordinal` (from v4_test_io_event) is the "after" crash point. Ordinal 0 never ends it.
inline void v4_test_io_after(uint64_t ordinal) {
  if (ordinal != 0 && ordinal == hooks_detail::crash_after_index) hooks_detail::crash_after_io();
}

}  // namespace korven

#endif  // KORVEN_ENGINE_MEMBER_FAULT_HOOKS_H_
