#ifndef KORVEN_TESTS_SUPPORT_GCC_FALSE_POSITIVE_H_
#define KORVEN_TESTS_SUPPORT_GCC_FALSE_POSITIVE_H_

// KORVEN_GCC_FALSE_POSITIVE("-Wwarning", statement);  (the statement without its semicolon)
// The statement, with that GCC warning off for it alone, so the warning stays on everywhere else.
// For statements that GCC 12 warns about wrongly once it inlines the standard library at -O2 and
// above:
//   -Wrestrict: `"text" + std::string` (and the UTF-16 form) becomes an insert whose copy it
//     takes for an overlap of some 2^63 bytes;
//   -Warray-bounds: growing a one-byte vector with resize moves the old byte "out of bounds".
// Other compilers see the statement unchanged.
#if defined(__GNUC__) && !defined(__clang__)
#define KORVEN_GCC_PRAGMA(text) _Pragma(#text)
#define KORVEN_GCC_FALSE_POSITIVE(warning, ...)                                                 \
  _Pragma("GCC diagnostic push") KORVEN_GCC_PRAGMA(GCC diagnostic ignored warning) __VA_ARGS__; \
  _Pragma("GCC diagnostic pop")
#else
#define KORVEN_GCC_FALSE_POSITIVE(warning, ...) __VA_ARGS__
#endif

#endif  // KORVEN_TESTS_SUPPORT_GCC_FALSE_POSITIVE_H_
