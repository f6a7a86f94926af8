// Opens an existing plain v6 pool read-write and runs the fixed script of crash_script.h on it,
// so a crash-consistency test can stop it at any hooked member write or sync (the fault hooks
// read their settings once per process) and then look at what the members hold.
//
// Usage: crash_driver <short|long> <image path>...
//   short runs the script without its filler records, long with them. The image paths are
//   Windows paths. After each operation completes the driver prints "done <n> <m>" (n counts
//   operations from 1, m the hooked events so far) to standard output and flushes it, so the
//   last such line names the operations that finished before a crash point ended the process
//   and the lines together give each operation's range of events. At the end it prints
//   "ordinals <count of hooked events>" and exits with 0; 1 when an operation or the open
//   failed (the message goes to standard error); 2 for bad usage.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf.h"
#include "engine/member/fault_hooks.h"
#include "engine/state/pool.h"
#include "tests/drivers/crash_script.h"

namespace {

void run(korven::Pool& pool, const korven::crash::Op& op) {
  using korven::crash::OpKind;
  switch (op.kind) {
    case OpKind::make_directory:
      pool.create_directory(op.path);
      break;
    case OpKind::create:
      pool.create_file(op.path);
      break;
    case OpKind::write: {
      std::vector<uint8_t> data = korven::crash::pattern(op.seed, op.length);
      if (pool.write_file(op.path, op.offset, data) != data.size()) {
        throw std::runtime_error("short write to " + op.path);
      }
      break;
    }
    case OpKind::truncate:
      pool.truncate_file(op.path, op.offset);
      break;
    case OpKind::rename:
      pool.rename(op.path, op.target, /*replace=*/false);
      break;
    case OpKind::remove:
      pool.remove(op.path);
      break;
    case OpKind::touch:
      pool.set_metadata(pool.stat(op.path).metadata.file_id, 0xFFFFFFFF, 0, 0, op.offset, 0);
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" alone, as on Linux, where the tests read them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 3 || (std::string(argv[1]) != "short" && std::string(argv[1]) != "long")) {
    std::fprintf(stderr, "usage: crash_driver <short|long> <image path>...\n");
    return 2;
  }
  try {
    std::vector<std::u16string> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(korven::utf8_to_utf16(argv[i]));
    korven::Pool pool = korven::Pool::open_v6(paths);
    std::vector<korven::crash::Op> ops = korven::crash::script(std::string(argv[1]) == "long");
    for (size_t i = 0; i < ops.size(); ++i) {
      run(pool, ops[i]);
      std::printf("done %zu %llu\n", i + 1,
                  static_cast<unsigned long long>(korven::v4_test_io_ordinal()));
      std::fflush(stdout);
    }
    std::printf("ordinals %llu\n", static_cast<unsigned long long>(korven::v4_test_io_ordinal()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
}
