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

// Windows-1252 as the stand-in reads it: 0x80 to 0x9F as the code page names them, the five
// it leaves unnamed as the value itself, every other byte its own value.
char16_t windows_1252(uint8_t byte) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte};
}

void decode(const std::vector<uint8_t>& bytes) {
  const std::string text(bytes.begin(), bytes.end());
  std::u16string expected;
  if (const std::optional<std::u16string> utf8 = oracle::utf16_of(text)) {
    expected = *utf8;
  } else {
    for (uint8_t byte : bytes) expected += windows_1252(byte);
  }
  FUZZ_CHECK(decode_child_output(text, u"(replaced)") == expected);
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
