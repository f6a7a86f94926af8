// The Linux side of the test that crosses the two builds: formats a v6 pool on member images
// and fills it with one file, or opens a pool, lists it and scrubs it.
//   pool_tool format <password|-> <data MiB> <member image>...
//   pool_tool check <password|-> <member image>...
// Member images are host paths; a password of "-" means a plain pool. Exit 0 when all went
// well and, for check, the scrub found no damage.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pool/format_pool.h"
#include "engine/state/pool.h"
#include "platform/host_root.h"

namespace {

constexpr uint64_t kMemberSize = 384ull << 20;
constexpr uint64_t kMiB = 1ull << 20;

std::vector<std::u16string> windows_paths(char** begin, char** end) {
  std::vector<std::u16string> paths;
  for (char** p = begin; p != end; ++p) {
    auto path = korven::platform::to_windows_path(*p);
    if (!path) throw std::runtime_error(std::string("no Windows name for ") + *p);
    paths.push_back(*path);
  }
  return paths;
}

korven::Pool open_pool(const std::vector<std::u16string>& paths, std::string_view password,
                       bool read_only) {
  if (password == "-") {
    return read_only ? korven::Pool::open_v6_read_only(paths) : korven::Pool::open_v6(paths);
  }
  korven::ByteSpan bytes(password);
  return read_only ? korven::Pool::open_v6_encrypted_read_only(paths, bytes)
                   : korven::Pool::open_v6_encrypted(paths, bytes);
}

int format(std::string_view password, uint64_t data_mib, const std::vector<std::u16string>& paths) {
  if (password == "-") {
    korven::format_v6(paths, kMemberSize);
  } else {
    korven::format_v6_encrypted(paths, kMemberSize, korven::ByteSpan(password));
  }
  korven::Pool pool = open_pool(paths, password, false);
  pool.create_file("cross.bin");
  std::vector<uint8_t> chunk(kMiB);
  for (uint64_t m = 0; m < data_mib; ++m) {
    for (size_t i = 0; i < chunk.size(); i += 8) chunk[i] = static_cast<uint8_t>(m * 31 + i / 8);
    pool.write_file("cross.bin", m * kMiB, chunk);
  }
  std::printf("formatted %zu members, %llu MiB written\n", paths.size(),
              static_cast<unsigned long long>(data_mib));
  return 0;
}

int check(std::string_view password, const std::vector<std::u16string>& paths) {
  korven::Pool pool = open_pool(paths, password, true);
  size_t entries = pool.list_entries().size();
  uint64_t damaged = pool.scrub();
  std::printf("opened, %zu entries, %llu damaged blocks\n", entries,
              static_cast<unsigned long long>(damaged));
  return damaged == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "format" && argc > 4) {
      return format(argv[2], std::strtoull(argv[3], nullptr, 10),
                    windows_paths(argv + 4, argv + argc));
    }
    if (command == "check" && argc > 3) return check(argv[2], windows_paths(argv + 3, argv + argc));
    std::fprintf(stderr, "usage: pool_tool format|check <password|-> [MiB] <member>...\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pool_tool: %s\n", e.what());
    return 1;
  }
}
