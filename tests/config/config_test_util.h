#ifndef KORVEN_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
#define KORVEN_TESTS_CONFIG_CONFIG_TEST_UTIL_H_

#include <functional>
#include <string>

namespace korven::test {

// Runs `action` and describes how it ended: "ok", or the exception's kind and text
// ("runtime_error: ...", "invalid_argument: ...", "system_error: ..."). Other exceptions are
// "other: ...", which no test expects.
std::string outcome(const std::function<void()>& action);

// The reader's syntax error text for `offset` and `message`.
std::string at(size_t offset, const std::string& message);

// The names in a host folder, sorted, joined with spaces.
std::string folder_listing(const std::string& host_folder);

}  // namespace korven::test

#endif  // KORVEN_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
