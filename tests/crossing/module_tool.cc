// The module side of the test that crosses the two builds: drives the built module through its
// exported functions only, as the manager's front end does.
//   module_tool format <password|-> <member image>...
//   module_tool verify <config> <password|-> <member image>...
// Paths are Windows paths (ASCII); a password of "-" means a plain pool. verify saves a mount
// config naming the members and verifies it. Prints each answer; exits 0 when every export
// answered 0 and, for verify, the scrub found no damage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/korven_bridge.h"
#include "tests/support/loaded_module.h"

namespace {

using korven::test::exported;

constexpr uint64_t kMemberSize = 384ull << 20;

// Prints the document of one export, releases it and says whether it answered 0.
bool answer(int32_t code, char* document) {
  std::printf("%d %s\n", code, document != nullptr ? document : "(none)");
  exported<decltype(&korven_bridge_free)>("korven_bridge_free")(document);
  return code == 0;
}

std::u16string wide(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

std::vector<std::u16string> wide_all(char** begin, char** end) {
  std::vector<std::u16string> out;
  for (char** p = begin; p != end; ++p) out.push_back(wide(*p));
  return out;
}

std::vector<const char16_t*> pointers(const std::vector<std::u16string>& paths) {
  std::vector<const char16_t*> out;
  for (const auto& p : paths) out.push_back(p.c_str());
  return out;
}

int format(std::string_view password, const std::vector<std::u16string>& members) {
  std::u16string pw = wide(password);
  std::vector<uint64_t> sizes(members.size(), kMemberSize);
  char* document = nullptr;
  int32_t code = exported<decltype(&korven_bridge_format_v6)>("korven_bridge_format_v6")(
      pointers(members).data(), sizes.data(), static_cast<uint32_t>(members.size()),
      password == "-" ? nullptr : pw.c_str(),
      password == "-" ? 0 : static_cast<uint32_t>(pw.size()), &document);
  return answer(code, document) ? 0 : 1;
}

int verify(std::string_view config, std::string_view password,
           const std::vector<std::u16string>& members) {
  std::u16string path = wide(config), pw = wide(password);
  char* document = nullptr;
  int32_t code = exported<decltype(&korven_bridge_save_config)>("korven_bridge_save_config")(
      path.c_str(), u'X', pointers(members).data(), static_cast<uint32_t>(members.size()),
      password == "-" ? 0 : 1, &document);
  if (!answer(code, document)) return 1;
  code = exported<decltype(&korven_bridge_verify_config)>("korven_bridge_verify_config")(
      path.c_str(), password == "-" ? nullptr : pw.c_str(),
      password == "-" ? 0 : static_cast<uint32_t>(pw.size()), &document);
  bool clean = code == 0 && std::string_view(document).find("\"issues\":0,") != std::string::npos;
  return answer(code, document) && clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "format" && argc > 3) return format(argv[2], wide_all(argv + 3, argv + argc));
  if (command == "verify" && argc > 4) {
    return verify(argv[2], argv[3], wide_all(argv + 4, argv + argc));
  }
  std::fprintf(stderr, "usage: module_tool format|verify [config] <password|-> <member>...\n");
  return 2;
}
