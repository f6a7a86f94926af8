// Mount config files as anyone may hand them over: read strictly. What is accepted keeps the
// reader's promises and survives being written and read again.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

#include "config/mount_config.h"
#include "config/mount_config_writer.h"
#include "config/pool_name.h"
#include "fuzz/fuzz_input.h"
#include "platform/win_path.h"
#include "tests/support/temp_dir.h"

using namespace korven;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static test::TempDir dir;
  test::write_host_file(dir.host("pool.json"),
                        std::string(reinterpret_cast<const char*>(data), size));

  MountConfig config;
  try {
    config = read_mount_config(dir.win("pool.json"));
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;  // std::system_error included
  }

  FUZZ_CHECK(config.drive >= u'A' && config.drive <= u'Z');
  validate_pool_name(config.name);
  FUZZ_CHECK(!config.members.empty() && config.members.size() <= 16);
  for (size_t i = 0; i < config.members.size(); ++i) {
    const std::u16string& member = config.members[i];
    FUZZ_CHECK(platform::is_absolute(member));
    FUZZ_CHECK(platform::lexically_normal(member) == member);
    FUZZ_CHECK(member.find(u'/') == std::u16string::npos);
    for (size_t j = 0; j < i; ++j) {
      FUZZ_CHECK(!platform::equal_ignore_case(member, config.members[j]));
    }
  }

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
