// The module on Windows where the system, not the stand-in, decides: images are allocated, not
// sparse; the scan reads images that another program holds open for writing; member paths
// beyond MAX_PATH work without the system's long-path setting.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/module/loaded_module.h"
#include "tests/support/temp_dir.h"

namespace {

using Format = int32_t (*)(const char16_t* const*, const uint64_t*, uint32_t, const char16_t*,
                           uint32_t, char**);
using Scan = int32_t (*)(const char16_t*, int32_t, char**);

constexpr uint64_t kMemberSize = 384ull << 20;

const wchar_t* w(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

class ModuleOnWindows : public korven::test::LoadedModule {
 protected:
  void SetUp() override {
    load(KORVEN_MODULE);
    ASSERT_NE(handle_, nullptr);
  }

  std::pair<int32_t, std::string> format(const std::vector<std::u16string>& paths) {
    std::vector<const char16_t*> pointers;
    for (const auto& p : paths) pointers.push_back(p.c_str());
    std::vector<uint64_t> sizes(paths.size(), kMemberSize);
    return call([&](char** out) {
      return symbol<Format>("korven_bridge_format_v6")(
          pointers.data(), sizes.data(), static_cast<uint32_t>(paths.size()), nullptr, 0, out);
    });
  }

  std::pair<int32_t, std::string> scan(const std::u16string& root) {
    return call([&](char** out) {
      return symbol<Scan>("korven_bridge_scan_images")(root.c_str(), 0, out);
    });
  }

  korven::test::TempDir dir_;
};

// Wine reports no sparse attribute for any file, so under Wine the attribute check holds whatever
// the module asks; on Windows it fails for a sparse member. What the module asks is shown by
// sparse_requests.sh, which runs this test with Wine's file calls traced and finds exactly one
// sparse request: the one made here on a scratch file, which shows that the trace would name the
// module's own.
TEST_F(ModuleOnWindows, FormattedImagesAreNotSparse) {
  HANDLE scratch = CreateFileW(w(dir_.win("scratch")), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(scratch, INVALID_HANDLE_VALUE);
  FILE_SET_SPARSE_BUFFER sparse{};
  sparse.SetSparse = TRUE;
  DWORD returned = 0;
  DeviceIoControl(scratch, FSCTL_SET_SPARSE, &sparse, sizeof sparse, nullptr, 0, &returned,
                  nullptr);
  CloseHandle(scratch);

  const std::vector<std::u16string> members = {dir_.win("a.img"), dir_.win("b.img")};
  ASSERT_EQ(format(members).first, 0);
  for (const std::u16string& member : members) {
    const DWORD attributes = GetFileAttributesW(w(member));
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  }
}

TEST_F(ModuleOnWindows, ScanListsAnImageAnotherHandleHoldsOpenForWriting) {
  const std::u16string image = dir_.win("held.img");
  ASSERT_EQ(format({image}).first, 0);
  // As a mount program holds its members: read and write access, sharing read and write.
  HANDLE held =
      CreateFileW(w(image), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto [code, document] = scan(dir_.win());
  CloseHandle(held);
  EXPECT_EQ(code, 0) << document;
  EXPECT_NE(document.find("held.img\",\"bytes\":402653184,"), std::string::npos) << document;

  // One held without sharing stays out, without an error line.
  HANDLE exclusive = CreateFileW(w(image), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  const auto [code2, document2] = scan(dir_.win());
  CloseHandle(exclusive);
  EXPECT_EQ(code2, 0);
  EXPECT_EQ(document2, "{\"images\":[],\"errors\":[],\"truncated\":false}");
}

TEST_F(ModuleOnWindows, FormatsMembersWhosePathsPassMaxPath) {
  // Two nested folders of 120 units each: the member paths run past 260 units.
  const std::u16string name(120, u'd');
  std::u16string folder = dir_.win();
  for (int i = 0; i < 2; ++i) {
    folder += u"\\" + name;
    ASSERT_TRUE(CreateDirectoryW(w(u"\\\\?\\" + folder), nullptr));
  }
  const std::vector<std::u16string> members = {folder + u"\\a.img",
                                               folder + u"\\..\\" + name + u"\\b.img"};
  ASSERT_GT(members[0].size(), 260u);
  const auto [code, document] = format(members);
  EXPECT_EQ(code, 0) << document;
  EXPECT_EQ(document, "{\"membersCreated\":2}");
  for (const char16_t* file : {u"\\a.img", u"\\b.img"}) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(w(u"\\\\?\\" + folder + file), GetFileExInfoStandard, &data));
    EXPECT_EQ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, kMemberSize);
  }
  // The scan reaches them there too.
  const auto [scan_code, listing] = scan(folder);
  EXPECT_EQ(scan_code, 0) << listing;
  EXPECT_NE(listing.find("a.img\""), std::string::npos) << listing;
  EXPECT_NE(listing.find("b.img\""), std::string::npos) << listing;
}

}  // namespace
