/*
 * Helpers for the config tests that turn how a call ended, or what a folder holds, into strings a
 * test can compare with one expected text.
 */
#include "tests/config/config_test_util.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace korven::test {

std::string outcome(const std::function<void()>& action) {
  try {
    action();
    return "ok";
  } catch (const std::system_error& e) {
    return std::string("system_error: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("runtime_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

std::string at(size_t offset, const std::string& message) {
  return "runtime_error: invalid Korven mount config at byte " + std::to_string(offset) + ": " +
         message;
}

std::string folder_listing(const std::string& host_folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host_folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so names are sorted for a stable comparison.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

}  // namespace korven::test
