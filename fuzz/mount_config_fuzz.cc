// Mount config files as anyone may hand them over: read strictly. The verdict (the config read,
// or the refusal with its message and byte) must be the one the file format gives, and what is
// accepted survives being written and read again.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "common/utf.h"
#include "config/mount_config.h"
#include "config/mount_config_writer.h"
#include "fuzz/config_oracle.h"
#include "fuzz/fuzz_input.h"
#include "platform/win_path.h"
#include "tests/support/temp_dir.h"

using namespace korven;
namespace oracle = korven::fuzz::oracle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir dir;
  const std::string text(reinterpret_cast<const char*>(data), size);
  test::write_host_file(dir.host("pool.json"), text);
  const oracle::ConfigVerdict expected = oracle::read_config_text(
      text, dir.win(), [](const std::u16string& a, const std::u16string& b) {
        return platform::equal_ignore_case(a, b);
      });

  MountConfig config;
  std::string refusal;
  bool invalid_argument = false;
  try {
    config = read_mount_config(dir.win("pool.json"));
  } catch (const std::invalid_argument& e) {
    invalid_argument = true;
    refusal = e.what();
  } catch (const std::runtime_error& e) {
    refusal = e.what();  // std::system_error included
  }
  if (refusal != expected.refusal) {
    std::fprintf(stderr, "read: %s\nexpected: %s\n", refusal.empty() ? "accepted" : refusal.c_str(),
                 expected.accepted ? "accepted" : expected.refusal.c_str());
  }
  FUZZ_CHECK(refusal.empty() == expected.accepted);
  if (!expected.accepted) {
    FUZZ_CHECK(refusal == expected.refusal && invalid_argument == expected.invalid_argument);
    return 0;
  }
  if (config.members != expected.members) {
    for (const std::u16string& member : config.members)
      std::fprintf(stderr, "read member: %s\n", utf16_to_utf8_for_message(member).c_str());
    for (const std::u16string& member : expected.members)
      std::fprintf(stderr, "expected member: %s\n", utf16_to_utf8_for_message(member).c_str());
  }
  FUZZ_CHECK(config.drive == expected.drive && config.name == expected.name);
  FUZZ_CHECK(config.members == expected.members);
  FUZZ_CHECK(config.require_encrypted == expected.require_encrypted);

  // The writer stores what the reader accepted, and it reads back the same. A member that is
  // the destination itself is the writer's one refusal here.
  try {
    write_mount_config(config, dir.win("copy.json"));
  } catch (const std::invalid_argument&) {
    return 0;
  }
  FUZZ_CHECK(read_mount_config(dir.win("copy.json")) == config);
  return 0;
}
