// Encrypted read throughput through the built module, the way the manager's front end reaches
// it: saves a mount config for the given members and runs the verify export (open, recover,
// scrub: every data block read, decrypted and checked) several times, printing MiB/s of file
// data. A plain program rather than a Google Benchmark one, so the same source runs on Linux
// and, built for Windows, under Wine.
//   module_read <password|-> <file data MiB> <repeats> <config> <member image>...
// Paths are Windows paths (ASCII).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/korven_bridge.h"
#include "tests/support/loaded_module.h"

namespace {

using korven::test::exported;

std::u16string wide(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Runs one export's call and releases its document; exits when it did not answer 0.
template <typename Call>
void expect_success(const char* what, Call call) {
  char* document = nullptr;
  int32_t code = call(&document);
  if (code != 0) {
    std::fprintf(stderr, "module_read: %s: %s\n", what, document ? document : "(no document)");
    std::exit(1);
  }
  exported<decltype(&korven_bridge_free)>("korven_bridge_free")(document);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: module_read <password|-> <MiB> <repeats> <config> <member>...\n");
    return 2;
  }
  std::string_view password = argv[1];
  const double mib = std::strtod(argv[2], nullptr);
  const int repeats = std::atoi(argv[3]);
  const std::u16string config = wide(argv[4]), pw = wide(password);
  std::vector<std::u16string> members;
  for (int i = 5; i < argc; ++i) members.push_back(wide(argv[i]));
  std::vector<const char16_t*> pointers;
  for (const auto& m : members) pointers.push_back(m.c_str());
  const bool plain = password == "-";

  expect_success("save config", [&](char** out) {
    return exported<decltype(&korven_bridge_save_config)>("korven_bridge_save_config")(
        config.c_str(), u'X', pointers.data(), static_cast<uint32_t>(pointers.size()),
        plain ? 0 : 1, out);
  });
  auto verify = exported<decltype(&korven_bridge_verify_config)>("korven_bridge_verify_config");
  double best = 0;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    expect_success("verify", [&](char** out) {
      return verify(config.c_str(), plain ? nullptr : pw.c_str(),
                    plain ? 0 : static_cast<uint32_t>(pw.size()), out);
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double rate = mib / seconds;
    if (rate > best) best = rate;
    std::printf("run %d: %.0f MiB in %.3f s, %.1f MiB/s\n", r + 1, mib, seconds, rate);
  }
  std::printf("best: %.1f MiB/s\n", best);
  return 0;
}
