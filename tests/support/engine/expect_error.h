#ifndef KORVEN_TESTS_SUPPORT_ENGINE_EXPECT_ERROR_H_
#define KORVEN_TESTS_SUPPORT_ENGINE_EXPECT_ERROR_H_

#include <gtest/gtest.h>

#include <string>

#include "engine/error.h"

namespace korven::test {

// Runs `action` and expects it to throw korven::Error with exactly `message` and `code`.
template <typename Action>
void expect_error(Action&& action, const std::string& message, ErrorCode code) {
  try {
    action();
    ADD_FAILURE() << "no exception; expected \"" << message << "\"";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), message);
    EXPECT_EQ(static_cast<uint32_t>(e.code), static_cast<uint32_t>(code)) << e.what();
  }
}

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_ENGINE_EXPECT_ERROR_H_
