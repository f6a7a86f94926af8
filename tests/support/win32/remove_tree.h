#ifndef KORVEN_TESTS_SUPPORT_WIN32_REMOVE_TREE_H_
#define KORVEN_TESTS_SUPPORT_WIN32_REMOVE_TREE_H_

#include <string>

namespace korven::test {

// Removes the folder at the absolute Windows path `folder` with everything in it, through the
// long "\\?\" form, so that paths beyond MAX_PATH go too (the standard library's remove_all
// stops at them). Links inside are removed, not followed. Failures are ignored.
void remove_tree(const std::wstring& folder);

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_WIN32_REMOVE_TREE_H_
