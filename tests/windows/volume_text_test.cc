// Volume texts that no document can hold, in both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows/volume_inventory.h"

namespace korven {
namespace {

TEST(VolumeText, TextThatIsNotUtf16IsLeftOutAndNamed) {
  const std::u16string lone = std::u16string(1, u'\xDC00');
  VolumeInfo volume;
  volume.guid_path = u"\\\\?\\Volume{1}\\";
  volume.label = u"Data" + lone;
  volume.file_system = u"NTFS";
  volume.mount_paths = {u"D:\\", u"C:\\mnt\\x" + lone + u"\\", u"C:\\mnt\\\U0001F600\\"};
  drop_text_that_is_not_utf16(volume);
  EXPECT_TRUE(volume.label.empty());
  EXPECT_EQ(volume.file_system, u"NTFS");
  EXPECT_EQ(volume.mount_paths, (std::vector<std::u16string>{u"D:\\", u"C:\\mnt\\\U0001F600\\"}));
  EXPECT_EQ(volume.query_error, u"Volume label is not valid UTF-16 text");

  // A failure the volume already carries is kept; a sound volume is left as it is.
  VolumeInfo unopened;
  unopened.mount_paths = {u"E:" + lone};
  unopened.query_error = u"Access is denied.";
  drop_text_that_is_not_utf16(unopened);
  EXPECT_TRUE(unopened.mount_paths.empty());
  EXPECT_EQ(unopened.query_error, u"Access is denied.");

  VolumeInfo sound;
  sound.label = u"\u00C9t\u00E9";
  sound.mount_paths = {u"F:\\"};
  drop_text_that_is_not_utf16(sound);
  EXPECT_EQ(sound.label, u"\u00C9t\u00E9");
  EXPECT_EQ(sound.mount_paths.size(), 1u);
  EXPECT_TRUE(sound.query_error.empty());
}

}  // namespace
}  // namespace korven
