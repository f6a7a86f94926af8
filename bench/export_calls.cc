// System calls per export call of the built module, counted from outside: a plain program that
// calls one export a given number of times, run under a system-call counter by
// bench/export_calls.sh (the same calls with 0 repeats give what loading and setting up cost,
// taken off). Its setup modes make what the calls need: a pool, its config, a folder of files
// to scan, a stand-in machine of N disks under the host root.
//   export_calls <module> format <member> <bytes>
//   export_calls <module> save <repeats> <config> <member>
//   export_calls <module> <scan|load|encrypted|verify|discover|inventory> <repeats> [<path>]
// Paths are Windows paths (ASCII); the host root is KORVEN_HOST_ROOT.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/korven_bridge.h"
#include "tests/support/loaded_module.h"

namespace {

using korven::test::ModuleHandle;

ModuleHandle g_module = nullptr;

template <typename F>
F exported(const char* name) {
  void* p = korven::test::module_export(g_module, name);
  if (p == nullptr) {
    std::fprintf(stderr, "export_calls: no %s in the module\n", name);
    std::exit(2);
  }
  return reinterpret_cast<F>(p);
}

std::u16string wide(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Runs one export's call and releases its document; exits when it did not answer 0.
template <typename Call>
void expect_success(const char* what, Call call) {
  char* document = nullptr;
  const int32_t code = call(&document);
  if (code != 0) {
    std::fprintf(stderr, "export_calls: %s: %s\n", what, document ? document : "(no document)");
    std::exit(1);
  }
  exported<decltype(&korven_bridge_free)>("korven_bridge_free")(document);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: export_calls <module> <mode> <arguments>...\n");
    return 2;
  }
  std::string why;
  g_module = korven::test::open_module(argv[1], &why);
  if (g_module == nullptr) {
    std::fprintf(stderr, "export_calls: cannot load %s: %s\n", argv[1], why.c_str());
    return 2;
  }
  const std::string_view mode = argv[2];
  if (mode == "format" && argc == 5) {
    const std::u16string member = wide(argv[3]);
    const char16_t* members[] = {member.c_str()};
    const uint64_t sizes[] = {std::strtoull(argv[4], nullptr, 10)};
    expect_success("format", [&](char** out) {
      return exported<decltype(&korven_bridge_format_v6)>("korven_bridge_format_v6")(
          members, sizes, 1, nullptr, 0, out);
    });
    return 0;
  }
  const int repeats = std::atoi(argv[3]);
  const std::u16string path = argc > 4 ? wide(argv[4]) : std::u16string();
  for (int i = 0; i < repeats; ++i) {
    if (mode == "scan") {
      expect_success("scan", [&](char** out) {
        return exported<decltype(&korven_bridge_scan_images)>("korven_bridge_scan_images")(
            path.c_str(), 1, out);
      });
    } else if (mode == "save" && argc == 6) {
      const std::u16string member = wide(argv[5]);
      const char16_t* members[] = {member.c_str()};
      expect_success("save", [&](char** out) {
        return exported<decltype(&korven_bridge_save_config)>("korven_bridge_save_config")(
            path.c_str(), u'X', members, 1, 0, out);
      });
    } else if (mode == "load") {
      expect_success("load", [&](char** out) {
        return exported<decltype(&korven_bridge_load_config)>("korven_bridge_load_config")(
            path.c_str(), out);
      });
    } else if (mode == "encrypted") {
      expect_success("encrypted", [&](char** out) {
        return exported<decltype(&korven_bridge_config_is_encrypted)>(
            "korven_bridge_config_is_encrypted")(path.c_str(), out);
      });
    } else if (mode == "verify") {
      expect_success("verify", [&](char** out) {
        return exported<decltype(&korven_bridge_verify_config)>("korven_bridge_verify_config")(
            path.c_str(), nullptr, 0, out);
      });
    } else if (mode == "discover") {
      expect_success("discover", [&](char** out) {
        return exported<decltype(&korven_bridge_discover_config)>("korven_bridge_discover_config")(
            path.c_str(), out);
      });
    } else if (mode == "inventory") {
      expect_success("inventory", [&](char** out) {
        return exported<decltype(&korven_bridge_inventory)>("korven_bridge_inventory")(out);
      });
    } else {
      std::fprintf(stderr, "export_calls: unknown mode %s\n", argv[2]);
      return 2;
    }
  }
  return 0;
}
