// Drives the built module through dlopen (LoadLibraryW on Windows) and its exported functions
// only, as the front end does: format a pool, save and load its mount config, verify it, and
// check the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/module/loaded_module.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace korven::test::exports;

constexpr uint64_t kMemberSize = 384ull << 20;  // the smallest v6 member

// The JSON string of an ASCII path: quoted, with its backslashes doubled.
std::string json_path(const std::u16string& path) {
  std::string text = "\"";
  for (char16_t unit : path) {
    if (unit == u'\\' || unit == u'"') text.push_back('\\');
    text.push_back(static_cast<char>(unit));
  }
  return text + "\"";
}

// A verify answer: three numbers (the capacity not zero, the issues as given) and a false tail.
std::regex verify_document(const std::string& issues) {
  return std::regex("\\{\"capacity\":[1-9][0-9]*,\"available\":(0|[1-9][0-9]*),\"issues\":" +
                    issues + ",\"incompleteTail\":false\\}");
}

class Module : public korven::test::LoadedModule {
 protected:
  void SetUp() override {
    load(KORVEN_MODULE);
    ASSERT_NE(handle_, nullptr);
  }

  std::pair<int32_t, std::string> format(const std::vector<std::u16string>& paths,
                                         const std::u16string* password) {
    std::vector<const char16_t*> pointers;
    for (const auto& p : paths) pointers.push_back(p.c_str());
    std::vector<uint64_t> sizes(paths.size(), kMemberSize);
    return call([&](char** out) {
      return symbol<Format>("korven_bridge_format_v6")(
          pointers.data(), sizes.data(), static_cast<uint32_t>(paths.size()),
          password ? password->c_str() : nullptr,
          password ? static_cast<uint32_t>(password->size()) : 0, out);
    });
  }

  std::pair<int32_t, std::string> save(const std::u16string& config,
                                       const std::vector<std::u16string>& paths,
                                       bool require_encrypted) {
    std::vector<const char16_t*> pointers;
    for (const auto& p : paths) pointers.push_back(p.c_str());
    return call([&](char** out) {
      return symbol<Save>("korven_bridge_save_config")(config.c_str(), u'X', pointers.data(),
                                                       static_cast<uint32_t>(paths.size()),
                                                       require_encrypted ? 1 : 0, out);
    });
  }

  std::pair<int32_t, std::string> verify(const std::u16string& config,
                                         const std::u16string* password) {
    return call([&](char** out) {
      return symbol<Verify>("korven_bridge_verify_config")(
          config.c_str(), password ? password->c_str() : nullptr,
          password ? static_cast<uint32_t>(password->size()) : 0, out);
    });
  }

  korven::test::TempDir dir_;
};

TEST_F(Module, PlainPoolFromFormatToVerify) {
  const std::vector<std::u16string> members = {dir_.win("a.img"), dir_.win("b.img")};
  EXPECT_EQ(format(members, nullptr), std::make_pair(0, std::string("{\"membersCreated\":2}")));
#ifndef _WIN32
  // The stand-in's members are sparse: formatting wrote headers, journal starts and checkpoints,
  // no more. (The DLL allocates its members: see module_win32_test.cc.)
  EXPECT_LT(korven::test::host_allocated_bytes(dir_.host("a.img")), 16ull << 20);
#endif

  const std::u16string config = dir_.win("pool.json");
  auto saved = save(config, members, false);
  EXPECT_EQ(saved, std::make_pair(0, "{\"path\":" + json_path(config) + "}"));

  auto loaded = call([&](char** out) {
    return symbol<PathOnly>("korven_bridge_load_config")(config.c_str(), out);
  });
  EXPECT_EQ(loaded, std::make_pair(0,
                                   "{\"drive\":\"X:\",\"name\":\"Korven\","
                                   "\"requireEncrypted\":false,\"members\":[" +
                                       json_path(members[0]) + "," + json_path(members[1]) + "]}"));

  auto encrypted = call([&](char** out) {
    return symbol<PathOnly>("korven_bridge_config_is_encrypted")(config.c_str(), out);
  });
  EXPECT_EQ(encrypted, std::make_pair(0, std::string("{\"encrypted\":false}")));

  auto verified = verify(config, nullptr);
  EXPECT_EQ(verified.first, 0) << verified.second;
  EXPECT_TRUE(std::regex_match(verified.second, verify_document("0"))) << verified.second;
}

TEST_F(Module, RefusalsComeBackAsErrorDocuments) {
  const std::u16string short_password = u"short";
  auto refused = format({dir_.win("a.img")}, &short_password);
  EXPECT_EQ(refused, std::make_pair(1, std::string("{\"error\":\"Korven password must be at "
                                                   "least 12 UTF-8 bytes\"}")));
  EXPECT_FALSE(korven::test::host_exists(dir_.host("a.img")));

  // The argument readers' refusals, and a null out parameter, which gets nothing.
  auto no_path =
      call([&](char** out) { return symbol<PathOnly>("korven_bridge_load_config")(nullptr, out); });
  EXPECT_EQ(no_path, std::make_pair(1, std::string("{\"error\":\"config path is missing\"}")));
  EXPECT_EQ(symbol<PathOnly>("korven_bridge_load_config")(u"x.json", nullptr), 1);
  symbol<Free>("korven_bridge_free")(nullptr);

  // A member that exists already is never formatted over.
  korven::test::write_host_file(dir_.host("taken.img"), "keep");
  auto taken = format({dir_.win("taken.img")}, nullptr);
  EXPECT_EQ(taken.first, 1) << taken.second;
  EXPECT_EQ(korven::test::read_host_file(dir_.host("taken.img")), "keep");

  auto missing = verify(dir_.win("nothing.json"), nullptr);
  EXPECT_EQ(missing.first, 1);
  EXPECT_EQ(missing.second.rfind("{\"error\":\"", 0), 0u) << missing.second;
}

TEST_F(Module, EncryptedPoolNeedsItsPassword) {
  const std::vector<std::u16string> members = {dir_.win("e.img")};
  const std::u16string password = u"correct horse battery";
  ASSERT_EQ(format(members, &password).first, 0);
  const std::u16string config = dir_.win("pool.json");
  ASSERT_EQ(save(config, members, true).first, 0);

  const std::u16string wrong = u"wrong horse battery!";
  auto refused = verify(config, &wrong);
  EXPECT_EQ(refused.first, 1);
  EXPECT_NE(refused.second.find("error"), std::string::npos);
  auto verified = verify(config, &password);
  EXPECT_EQ(verified.first, 0) << verified.second;
  EXPECT_TRUE(std::regex_match(verified.second, verify_document("0"))) << verified.second;
}

}  // namespace
