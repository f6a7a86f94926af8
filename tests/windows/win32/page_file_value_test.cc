// Page-file values as the system's own registry stores them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine/expect_error.h"
#include "windows/system_protection.h"

namespace korven {
namespace {

constexpr wchar_t kKey[] = L"SOFTWARE\\KorvenTest\\PageFileValues";

class PageFileValue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey);
  }
  // Stores `units` (every terminator included) as a REG_MULTI_SZ value.
  void store(const wchar_t* name, const std::wstring& units) {
    ASSERT_EQ(
        RegSetValueExW(key_, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(units.data()),
                       static_cast<DWORD>(units.size() * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
};

TEST_F(PageFileValue, AStringAfterAnEmptyOneRefusesTheValue) {
  using namespace std::string_literals;
  const std::u16string key = u"SOFTWARE\\KorvenTest\\PageFileValues";
  store(L"Whole", L"C:\\pagefile.sys\0D:\\pagefile.sys\0\0"s);
  store(L"Gap", L"C:\\pagefile.sys\0\0D:\\pagefile.sys\0\0"s);
  store(L"Trailing", L"C:\\pagefile.sys\0\0\0"s);
  EXPECT_EQ(read_hklm_multi_sz(key, u"Whole"),
            (std::vector<std::u16string>{u"C:\\pagefile.sys", u"D:\\pagefile.sys"}));
  test::expect_error([&] { read_hklm_multi_sz(key, u"Gap"); },
                     "cannot inspect Windows page-file configuration", ErrorCode::io);
  EXPECT_EQ(read_hklm_multi_sz(key, u"Trailing"),
            (std::vector<std::u16string>{u"C:\\pagefile.sys"}));
  EXPECT_TRUE(read_hklm_multi_sz(key, u"Absent").empty());
}

}  // namespace
}  // namespace korven
