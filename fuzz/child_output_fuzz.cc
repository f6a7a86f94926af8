// What child programs write, as any child may write it: the bytes turned into text (UTF-8 when
// the whole is valid UTF-8, else the stand-in's ANSI code page, Windows-1252), and the partition
// helper's output with its disk identity token lines taken out. Each must give what its rule
// gives, written here again.

#include <cstdint>
#include <string>
#include <vector>

#include "control/child_output.h"
#include "control/partition_request.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/oracle.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

namespace {

void decode(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  FUZZ_CHECK(decode_child_output(text, u"(replaced)") == oracle::child_text(text));
}

bool base64_unit(char16_t u) {
  return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
         u == u'+' || u == u'/' || u == u'=';
}

// The token lines: a marker at the text's start or after an LF, its value up to CR, LF or the
// end, erased with the run of CR and LF behind it; the first value of 1 to 4096 Base64 units is
// the token. The search goes on where the erased line began.
std::u16string expected_token(std::u16string& text) {
  static const std::u16string kMarker = u"KORVEN_DISK_TOKEN=";
  std::u16string token;
  bool taken = false;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(kMarker, from);
    if (at == std::u16string::npos) break;
    if (at != 0 && text[at - 1] != u'\n') {
      from = at + 1;
      continue;
    }
    size_t value_end = at + kMarker.size();
    while (value_end < text.size() && text[value_end] != u'\r' && text[value_end] != u'\n')
      ++value_end;
    const std::u16string value = text.substr(at + kMarker.size(), value_end - at - kMarker.size());
    size_t line_end = value_end;
    while (line_end < text.size() && (text[line_end] == u'\r' || text[line_end] == u'\n'))
      ++line_end;
    text.erase(at, line_end - at);
    bool good = !value.empty() && value.size() <= 4096;
    for (char16_t u : value) good = good && base64_unit(u);
    if (!taken && good) {
      token = value;
      taken = true;
    }
    from = at;
  }
  return token;
}

void token_lines(fuzz::InputReader& in) {
  std::u16string text;
  while (in.remaining() >= 2) {
    const uint16_t unit = in.u16();
    // Units 0xFF00 to 0xFF03 stand for the marker and the line ends, so the fuzzer meets them.
    if (unit == 0xFF00) {
      text += u"KORVEN_DISK_TOKEN=";
    } else if (unit == 0xFF01) {
      text += u"\r\n";
    } else if (unit == 0xFF02) {
      text += u"QUJD+/9=";
    } else {
      text += static_cast<char16_t>(unit);
    }
  }
  std::u16string expected_text = text;
  const std::u16string expected = expected_token(expected_text);
  const std::u16string token = take_disk_token_lines(text);
  FUZZ_CHECK(token == expected);
  FUZZ_CHECK(text == expected_text);
}

}  // namespace

// Input: which output (0: bytes to decode, 1: partition helper text as UTF-16 units), then it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  if (in.u8() % 2 == 0) {
    decode(in.rest());
  } else {
    token_lines(in);
  }
  return 0;
}
