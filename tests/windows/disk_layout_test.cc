// The drive-layout reader over answers built by hand, in both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/le.h"
#include "platform/disk_ioctl.h"
#include "windows/disk_inventory.h"

namespace korven {
namespace {

namespace io = platform::disk_ioctl;

// A GPT layout of two entries: partition 1 named "Data", partition 2 named `name`.
std::vector<uint8_t> gpt_layout(const std::u16string& name) {
  std::vector<uint8_t> layout(io::kLayoutEntries + 2 * io::kPartitionInfoSize, 0);
  put_u32(layout.data(), io::kLayoutStyle, io::kStyleGpt);
  put_u32(layout.data(), io::kLayoutCount, 2);
  layout[io::kLayoutGptDiskId] = 0x11;
  const std::u16string names[] = {u"Data", name};
  for (uint32_t i = 0; i < 2; ++i) {
    uint8_t* entry = layout.data() + io::kLayoutEntries + i * io::kPartitionInfoSize;
    put_u32(entry, io::kPiStyle, io::kStyleGpt);
    put_u32(entry, io::kPiNumber, i + 1);
    put_u64(entry, io::kPiStartingOffset, (i + 1) * 1048576ull);
    put_u64(entry, io::kPiLength, 1048576);
    for (size_t u = 0; u < names[i].size() && u < io::kGptNameUnits; ++u) {
      put_u16(entry, io::kPiGptName + 2 * u, names[i][u]);
    }
  }
  return layout;
}

TEST(DiskLayoutNames, ANameThatIsNotUtf16IsTheDisksFailure) {
  const std::u16string pair = u"\U0001F600";
  struct Case {
    std::u16string name;
    bool valid;
  };
  const Case cases[] = {
      {std::u16string(34, u'x') + pair, true},   // a whole pair in the last two units
      {std::u16string(35, u'x') + pair, false},  // the field keeps its first half only
      {u"a" + pair.substr(1) + u"b", false},     // a second half alone
      {u"a" + pair.substr(0, 1) + u"b", false},  // a first half alone
      {u"\u00C9t\u00E9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::vector<uint8_t> layout = gpt_layout(c.name);
    DiskInfo disk;
    read_disk_layout(disk, layout.data(), static_cast<uint32_t>(layout.size()));
    EXPECT_EQ(disk.partition_style, io::kStyleGpt);
    EXPECT_FALSE(disk.disk_guid.empty());
    if (c.valid) {
      EXPECT_TRUE(disk.query_error.empty());
      ASSERT_EQ(disk.partitions.size(), 2u);
      EXPECT_EQ(disk.partitions[1].name, c.name);
    } else {
      EXPECT_EQ(disk.query_error, u"Partition 2 has a name that is not valid UTF-16 text");
      EXPECT_TRUE(disk.partitions.empty());
    }
  }
}

}  // namespace
}  // namespace korven
