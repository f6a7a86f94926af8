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

// A root name as the normal form writes it: separators as '\\', runs of them as one, but for the
// leading pair of a UNC or prefixed form.
std::u16string separators_normal(std::u16string text) {
  std::replace(text.begin(), text.end(), u'/', u'\\');
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i >= 2 && text[i] == u'\\' && out.back() == u'\\') continue;
    out.push_back(text[i]);
  }
  return out;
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
  // One exception, as the standard library has it: a UNC root without its share ("\\a" in
  // "\\a\\b") takes the next name as its share once the separators between them are one.
  const std::u16string root = separators_normal(root_name(path));
  const bool share_taken = root_name(normal) != root;
  FUZZ_CHECK(!share_taken || root_name(normal).starts_with(root + u"\\"));
  FUZZ_CHECK(share_taken || has_root_directory(normal) == has_root_directory(path));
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
