// Runs hooked member writes and syncs against an image, the way a member whose test_io_hooks
// flag is set does, so tests can watch the fault hooks from outside: the hooks read their
// settings once per process, and a crash point ends the process.
//
// Usage: hook_driver <image path> <operation>...
//   The image (a Windows path) is created new and sized to 1 MiB; then each operation runs:
//   write:<offset>:<length>:<byte>   a hooked write of <length> copies of <byte> at <offset>
//   sync                             a hooked durable flush
// A failing operation prints "failed: <message>" to standard error and the rest still run.
// At the end it prints "ordinals <n>" (the hooked events counted) to standard output and exits
// with 0, or 1 when an operation failed; 2 for bad usage.

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "common/utf.h"
#include "engine/member/disk_image.h"
#include "engine/member/fault_hooks.h"

namespace {

constexpr uint64_t kImageSize = 1 << 20;

void hooked_write(korven::DiskImage& image, uint64_t offset, uint64_t length, uint8_t byte) {
  std::vector<uint8_t> data(length, byte);
  uint64_t ordinal = korven::v4_test_io_event(korven::V4IoEvent::write, offset, length);
  image.write(offset, data.data(), length);
  korven::v4_test_io_after(ordinal);
}

void hooked_sync(korven::DiskImage& image) {
  uint64_t ordinal = korven::v4_test_io_event(korven::V4IoEvent::sync, 0, 0);
  image.flush_durable();
  korven::v4_test_io_after(ordinal);
}

bool run(korven::DiskImage& image, const std::string& op) {
  unsigned long long offset = 0, length = 0;
  unsigned byte = 0;
  if (op == "sync") {
    hooked_sync(image);
  } else if (std::sscanf(op.c_str(), "write:%llu:%llu:%u", &offset, &length, &byte) == 3) {
    hooked_write(image, offset, length, static_cast<uint8_t>(byte));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" alone, as on Linux, where the tests read them.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  if (argc < 2) {
    std::fprintf(stderr, "usage: hook_driver <image path> <operation>...\n");
    return 2;
  }
  try {
    korven::DiskImage image(korven::utf8_to_utf16(argv[1]), /*create_new=*/true,
                            /*read_only=*/false);
    image.set_size(kImageSize);
    bool any_failed = false;
    for (int i = 2; i < argc; ++i) {
      try {
        if (!run(image, argv[i])) {
          std::fprintf(stderr, "bad operation: %s\n", argv[i]);
          return 2;
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        std::fflush(stderr);
        any_failed = true;
      }
    }
    std::printf("ordinals %llu\n", static_cast<unsigned long long>(korven::v4_test_io_ordinal()));
    return any_failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "setup failed: %s\n", e.what());
    return 2;
  }
}
