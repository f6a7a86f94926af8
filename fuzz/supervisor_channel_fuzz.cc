// What a child's supervisor sends back over its channel, as any receive may give it: a message
// must be exactly one the supervisor writes, or be refused; a well-formed one reads back as
// written.
//
// The channel carries whole messages of 12 bytes: the kind, a code and a value, each a 32-bit
// signed integer in host byte order (little-endian here), at offsets 0, 4 and 8.
//   kind 1, the child started: code 0, value the child's process id (above 0);
//   kind 2, the start failed:  code 0, value the errno of the failure (above 0);
//   kind 3, the child ended:   code CLD_EXITED (1) with the exit status 0 to 255 as value, or
//                              CLD_KILLED (2) or CLD_DUMPED (3) with the signal 1 to 64.
// A receive offers room for 13 bytes, so a longer message arrives as 13.

#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/linux/handle_internal.h"

using namespace korven;
namespace detail = korven::platform::detail;

namespace {

struct Message {
  int32_t kind, code, value;
};

int32_t field(const std::vector<uint8_t>& bytes, size_t at) {
  const uint32_t u = uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 |
                     uint32_t{bytes[at + 2]} << 16 | uint32_t{bytes[at + 3]} << 24;
  return static_cast<int32_t>(u);
}

std::optional<Message> expected_of(const std::vector<uint8_t>& bytes) {
  if (bytes.size() != 12) return std::nullopt;
  const Message m{field(bytes, 0), field(bytes, 4), field(bytes, 8)};
  bool valid;
  if (m.kind == 1 || m.kind == 2) {
    valid = m.code == 0 && m.value > 0;
  } else if (m.kind == 3 && m.code == 1) {
    valid = m.value >= 0 && m.value <= 255;
  } else if (m.kind == 3 && (m.code == 2 || m.code == 3)) {
    valid = m.value >= 1 && m.value <= 64;
  } else {
    valid = false;
  }
  if (!valid) return std::nullopt;
  return m;
}

void put(std::vector<uint8_t>& bytes, int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void check(const std::vector<uint8_t>& bytes) {
  const std::optional<Message> expected = expected_of(bytes);
  const std::optional<detail::SupervisorMessage> read =
      detail::read_supervisor_message(bytes.data(), bytes.size());
  FUZZ_CHECK(read.has_value() == expected.has_value());
  if (!read) return;
  FUZZ_CHECK(read->kind == expected->kind);
  FUZZ_CHECK(read->code == expected->code);
  FUZZ_CHECK(read->value == expected->value);
}

}  // namespace

// Input: a mode byte, then for mode 0 the received bytes (at most 13), for mode 1 a report
// written here as the supervisor writes it: a kind and a value folded into the kind's range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  if (in.u8() % 2 == 0) {
    check(in.bytes(13));
    return 0;
  }
  const uint8_t kind = in.u8() % 4;
  const uint32_t raw = in.u32();
  std::vector<uint8_t> bytes;
  if (kind <= 1) {
    put(bytes, kind + 1);
    put(bytes, 0);
    put(bytes, static_cast<int32_t>(raw % 0x7FFFFFFFu) + 1);
  } else if (kind == 2) {
    put(bytes, 3);
    put(bytes, 1);
    put(bytes, static_cast<int32_t>(raw % 256));
  } else {
    put(bytes, 3);
    put(bytes, 2 + static_cast<int32_t>(raw >> 31));
    put(bytes, static_cast<int32_t>(raw % 64) + 1);
  }
  const std::optional<detail::SupervisorMessage> read =
      detail::read_supervisor_message(bytes.data(), bytes.size());
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(read->kind == field(bytes, 0) && read->code == field(bytes, 4) &&
             read->value == field(bytes, 8));
  check(bytes);
  return 0;
}
