#include "engine/member/fault_hooks.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "engine/error.h"
#include "platform/process.h"

namespace korven {

namespace hooks_detail {
std::atomic<uint8_t> hook_state{0};
uint64_t crash_after_index = 0;
}  // namespace hooks_detail

namespace {

constexpr int kCrashExitCode = 86;

std::mutex settings_mutex;
bool settings_loaded = false;  // under settings_mutex
V4TestHookSettings settings;
std::atomic<uint64_t> io_ordinal{0};

// Digits only, at least one, no sign or space, within 64 bits and not 0.
uint64_t parse_crash_index(const std::string& text) {
  if (text.empty()) throw Error("invalid v4 crash-test index", ErrorCode::invalid_argument);
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw Error("invalid v4 crash-test index", ErrorCode::invalid_argument);
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      throw Error("invalid v4 crash-test index", ErrorCode::invalid_argument);
    }
    value = value * 10 + digit;
  }
  if (value == 0) throw Error("invalid v4 crash-test index", ErrorCode::invalid_argument);
  return value;
}

void ensure_settings() {
  // A parse that throws leaves the settings unloaded, so the next event retries. Not
  // std::call_once: where it sits on a once primitive that knows no exceptions (MinGW's
  // winpthreads), a throwing call leaves every later call waiting for ever.
  std::lock_guard lock(settings_mutex);
  if (settings_loaded) return;
  settings = load_v4_test_hooks();
  hooks_detail::crash_after_index = settings.crash_after ? settings.crash_index : 0;
  bool on = settings.crash_index != 0 || settings.trace_io;
  settings_loaded = true;
  hooks_detail::hook_state.store(on ? 2 : 1, std::memory_order_release);
}

}  // namespace

const char* v4_io_event_name(V4IoEvent event) {
  return event == V4IoEvent::write ? "write" : "sync";
}

V4TestHookSettings load_v4_test_hooks() {
  V4TestHookSettings parsed;
  std::optional<std::string> crash_at = platform::get_env("KORVEN_TEST_V4_CRASH_AT");
  if (crash_at && !crash_at->empty()) {
    const std::string& v = *crash_at;
    if (v.size() > 6 && v.starts_with("before:")) {
      parsed.crash_index = parse_crash_index(v.substr(7));
    } else if (v.size() >= 6 && v.starts_with("after:")) {
      parsed.crash_index = parse_crash_index(v.substr(6));
      parsed.crash_after = true;
    } else {
      throw Error("invalid v4 crash-test point", ErrorCode::invalid_argument);
    }
  }
  std::optional<std::string> trace = platform::get_env("KORVEN_TEST_V4_TRACE_IO");
  parsed.trace_io = trace && *trace == "1";
  return parsed;
}

uint64_t v4_test_io_ordinal() {
  return io_ordinal.load(std::memory_order_relaxed);
}

namespace hooks_detail {

uint64_t record_event(V4IoEvent event, uint64_t offset, uint64_t length) {
  ensure_settings();
  if (settings.crash_index == 0 && !settings.trace_io) return 0;
  uint64_t ordinal = io_ordinal.fetch_add(1, std::memory_order_relaxed) + 1;
  if (settings.trace_io) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "KORVEN_V4_IO %llu %s %llu %zu\n",
                          static_cast<unsigned long long>(ordinal), v4_io_event_name(event),
                          static_cast<unsigned long long>(offset), static_cast<size_t>(length));
    // One unbuffered write per line, so the line is out before a crash that follows.
    platform::write_stderr(std::string_view(line, static_cast<size_t>(n)));
  }
  if (ordinal == settings.crash_index && !settings.crash_after) {
    platform::exit_immediately(kCrashExitCode);
  }
  return ordinal;
}

void crash_after_io() {
  platform::exit_immediately(kCrashExitCode);
}

}  // namespace hooks_detail

}  // namespace korven
