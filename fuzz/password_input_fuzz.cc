// Passwords as they come in from outside: a handoff frame as any controller (or anything else
// holding the pipe) may write it, and console lines as anyone may type them. Each must give the
// password the frame or line holds, or the refusal their rules name; the console's mode is
// always restored and a line too long is read to its end.

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/console_password.h"
#include "crypto/password_handoff.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "tests/support/host_pipe.h"
#include "tests/support/scripted_console.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

std::string text_of(const SecureString& password) {
  const ByteSpan bytes = password.bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data), bytes.size);
}

// The stream is the whole frame and whatever follows it; the writer then closes its end.
void handoff(const std::vector<uint8_t>& stream) {
  std::optional<std::string> expected;
  const char* refusal = "could not receive password from controller";
  if (stream.size() >= 4) {
    const uint64_t count = oracle::le(stream.data(), 4);
    if (count < 1 || count > 4096) {
      refusal = "invalid password handoff length";
    } else if (stream.size() >= 4 + count) {
      expected = std::string(stream.begin() + 4, stream.begin() + 4 + static_cast<long>(count));
    }
  }
  test::HostPipe pipe;
  pipe.put(std::string(stream.begin(), stream.end()));
  pipe.close_write();
  try {
    const SecureString password = receive_password_handoff(pipe.read_end());
    FUZZ_CHECK(expected.has_value() && text_of(password) == *expected);
    // Nothing behind the frame was taken.
    FUZZ_CHECK(pipe.drain() ==
               std::string(stream.begin() + 4 + static_cast<long>(expected->size()), stream.end()));
  } catch (const std::runtime_error& error) {
    FUZZ_CHECK(!expected.has_value() && std::string(error.what()) == refusal);
  }
}

bool line_end(char16_t unit) {
  return unit == u'\r' || unit == u'\n';
}

// Whether a read ended its line: on an LF, or on a CR that did not fill the buffer (one that did
// has left its LF for the next read, so the line was longer than the buffer).
bool ended_line(const std::u16string& read) {
  return read.back() == u'\n' || (read.back() == u'\r' && read.size() < 1026);
}

// The reads the console hands out for `script`: each scripted text split into reads of at
// most the 1026-unit buffer, an empty text one empty read; then empty reads for ever.
std::vector<std::u16string> console_reads(const std::vector<std::u16string>& script) {
  std::vector<std::u16string> reads;
  for (const std::u16string& text : script) {
    if (text.empty()) reads.emplace_back();
    for (size_t at = 0; at < text.size(); at += 1026) reads.push_back(text.substr(at, 1026));
  }
  return reads;
}

// What reading one password from `script` gives: the password, or the refusal; and how many
// reads it takes (a line too long is read on to its end, at most 64 further reads).
std::optional<std::string> expected_password(const std::vector<std::u16string>& script,
                                             std::string& refusal, size_t& read_count) {
  const std::vector<std::u16string> reads = console_reads(script);
  const auto read = [&](size_t i) { return i < reads.size() ? reads[i] : std::u16string(); };
  read_count = 1;
  const std::u16string first = read(0);
  if (first.empty()) {
    refusal = "password entry was cancelled";
    return std::nullopt;
  }
  refusal = "password length must be 1 to 1024 characters";
  if (!ended_line(first)) {
    for (size_t further = 1; further <= 64; ++further) {
      const std::u16string next = read(further);
      read_count = 1 + further;
      if (next.empty() || ended_line(next)) break;
    }
    return std::nullopt;
  }
  size_t kept = first.size();
  while (kept > 0 && line_end(first[kept - 1])) --kept;
  if (kept == 0 || kept > 1024) return std::nullopt;
  const std::optional<std::string> utf8 = oracle::utf8_of(first.substr(0, kept));
  if (!utf8 || utf8->size() > 4096) {
    refusal = "password contains invalid Unicode or is too long";
    return std::nullopt;
  }
  return utf8;
}

// The scripted reads: each a u16 unit count and its units; the first is the line typed.
void console(fuzz::InputReader& in) {
  test::ScriptedConsole console;
  std::vector<std::u16string> script;
  while (!in.empty() && script.size() < 4) {
    std::u16string units(in.u16() % 3000, u'x');
    for (char16_t& unit : units) {
      if (in.remaining() < 2) break;
      unit = static_cast<char16_t>(in.u16());
    }
    script.push_back(units);
    console.script_read(units);
  }
  const uint32_t mode_before = console.mode;
  std::string refusal;
  size_t read_count = 0;
  const std::optional<std::string> expected = expected_password(script, refusal, read_count);
  try {
    const SecureString password = read_console_password(u"Password: ", &console);
    FUZZ_CHECK(expected.has_value() && text_of(password) == *expected);
  } catch (const std::runtime_error& error) {
    if (expected) std::fprintf(stderr, "refused: %s\n", error.what());
    FUZZ_CHECK(!expected.has_value() && error.what() == refusal);
  }
  FUZZ_CHECK(console.reads == read_count);
  FUZZ_CHECK(console.mode == mode_before);
  for (uint32_t mode : console.modes_at_reads)
    FUZZ_CHECK((mode & platform::kConsoleEchoInput) == 0);
}

}  // namespace

// Input: which input (0: a handoff frame, 1: console reads), then its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  if (in.u8() % 2 == 0) {
    handoff(in.bytes(8192));
  } else {
    console(in);
  }
  return 0;
}
