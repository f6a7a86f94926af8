// A captured run of a real child (the host's cat writing a file) around the 1 MiB cap on what it
// collects. Up to the cap the run gives the whole output decoded; past it the run refuses with
// its cap message, or, truncating, keeps the pieces read before the one that went past: a prefix
// of more than cap - 4096 bytes (a read takes at most 4096) and at most the cap, decoded as a
// whole. Where the pipe cuts the pieces is the host's choice, so the prefix is found from the
// text: its Windows-1252 length or its UTF-8 length. Slow (a run moves a MiB through a pipe), so
// its own target rather than a mode of child_output, which checks the decoding at speed.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "control/captured_run.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"
#include "tests/support/temp_dir.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

constexpr size_t kCap = 1048576;  // exactly this much is kept whole
constexpr size_t kPiece = 4096;

}  // namespace

// Input: whether the run truncates at the cap, the output's size as an offset from cap - 8192
// (0 to 16384), then the bytes repeated to fill it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir dir;
  fuzz::InputReader in(data, size);
  const bool truncate = (in.u8() & 1) != 0;
  const size_t length = kCap - 2 * kPiece + in.u16() % (4 * kPiece + 1);
  std::vector<uint8_t> pattern = in.rest();
  if (pattern.empty()) pattern.push_back('A');
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(pattern[i % pattern.size()]);
  const std::string file = dir.host("output");
  test::write_host_file(file, bytes);

  const CapturedRunParams params{
      .pipe_error = "pipe",
      .input_error = "input",
      .start_error = "start",
      .inspect_error = "inspect",
      .read_error = "read",
      .exit_status_error = "exit status",
      .cap_error = "over the cap",
      .deadline_error = "deadline",
      .final_wait_error = "final wait",
      .replacement = "(replaced)",
      .poll_sleep_ms = 0,
      .deadline_ms = std::nullopt,
      .partition_allowlist = false,
      .truncate_at_cap = truncate,
      .unbounded_final_wait = false,
      .wait_after_final_terminate = false,
      .wait_after_pipe_failure = false,
  };
  std::u16string line = u"cat ";
  for (char c : file) line += static_cast<char16_t>(c);
  CapturedOutput out;
  try {
    out = run_captured(u"Z:\\bin\\cat", line, params);
  } catch (const std::runtime_error& e) {
    FUZZ_CHECK(length > kCap && !truncate && std::string(e.what()) == "over the cap");
    return 0;
  }
  FUZZ_CHECK(out.exit_code == 0);
  FUZZ_CHECK(out.truncated == (length > kCap));
  if (length <= kCap) {
    FUZZ_CHECK(out.text == oracle::child_text(bytes));
    return 0;
  }
  std::vector<size_t> kept_sizes{out.text.size()};
  if (const std::optional<std::string> utf8 = oracle::utf8_of(out.text))
    kept_sizes.push_back(utf8->size());
  bool matched = false;
  for (const size_t kept : kept_sizes) {
    if (kept > kCap || kept + kPiece <= kCap) continue;
    matched = matched || oracle::child_text(bytes.substr(0, kept)) == out.text;
  }
  FUZZ_CHECK(matched);
  return 0;
}
