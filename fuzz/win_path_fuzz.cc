// Windows paths as a caller or a config file may give them: the normal form is a fixed point
// (normalising twice gives what normalising once gave) and keeps the path's root; the other
// rules hold up on whatever comes.

#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/win_path.h"

using namespace korven;
using namespace korven::platform;

namespace {

std::u16string with_backslashes(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

int sign(int value) {
  return (value > 0) - (value < 0);
}

}  // namespace

// Input: UTF-16 units; a NUL parts the path from a current directory to make it absolute against.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  std::u16string units;
  while (in.remaining() >= 2) units.push_back(static_cast<char16_t>(in.u16()));
  const size_t nul = units.find(u'\0');
  const std::u16string path = units.substr(0, nul);
  const std::u16string current = nul == std::u16string::npos ? u"C:\\work" : units.substr(nul + 1);

  const std::u16string normal = lexically_normal(path);
  FUZZ_CHECK(lexically_normal(normal) == normal);
  FUZZ_CHECK(normal.find(u'/') == std::u16string::npos);
  FUZZ_CHECK(path.empty() == normal.empty());
  // The root stays: its name (separators written as '\') and whether a root directory follows.
  FUZZ_CHECK(root_name(normal) == with_backslashes(root_name(path)));
  FUZZ_CHECK(has_root_directory(normal) == has_root_directory(path));
  FUZZ_CHECK(is_absolute(normal) == is_absolute(path));

  if (is_absolute(current)) {
    const std::u16string absolute = make_absolute(path, current);
    FUZZ_CHECK(path.empty() || is_absolute(absolute));
    (void)lexically_relative(lexically_normal(absolute), lexically_normal(current));
  }
  (void)parent_path(path);
  (void)filename(path);
  (void)join_path(current, path);
  FUZZ_CHECK(equal_ignore_case(path, path));
  FUZZ_CHECK(sign(compare_ordinal_ignore_case(path, current)) ==
             -sign(compare_ordinal_ignore_case(current, path)));
  return 0;
}
