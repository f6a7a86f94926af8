#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge_test_util.h"
#include "config/mount_config_writer.h"
#include "engine/layout/format_layout.h"
#include "engine/state/pool.h"
#include "platform/handle.h"
#include "platform/named_event.h"
#include "tests/support/engine/image_pool.h"
#include "tests/support/gcc_false_positive.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

// Plain v6 pools on sparse images in a temporary folder, and their mount config "pool.json"
// for drive X.
class VerifyExport : public ::testing::Test {
 protected:
  std::vector<std::u16string> format(size_t count) {
    std::vector<std::u16string> paths;
    std::vector<const char16_t*> pointers;
    std::vector<uint64_t> sizes(count, minimum_member_size(6));
    for (size_t i = 0; i < count; ++i) {
      KORVEN_GCC_FALSE_POSITIVE("-Wrestrict",
                                paths.push_back(dir_.win("m" + std::to_string(i) + ".img")));
    }
    for (const auto& p : paths) pointers.push_back(p.c_str());
    char* out = nullptr;
    EXPECT_EQ(korven_bridge_format_v6(pointers.data(), sizes.data(), static_cast<uint32_t>(count),
                                      nullptr, 0, &out),
              0);
    korven_bridge_free(out);
    return paths;
  }
  void write_config(const std::vector<std::u16string>& members, bool require_encrypted = false) {
    MountConfig config;
    config.drive = u'X';
    config.members = members;
    config.require_encrypted = require_encrypted;
    write_mount_config(config, config_);
  }
  Answer verify(const char16_t* password = nullptr, uint32_t length = 0) {
    return call_export([&](char** out) {
      return korven_bridge_verify_config(config_.c_str(), password, length, out);
    });
  }

  test::TempDir dir_;
  std::u16string config_ = dir_.win("pool.json");
};

TEST_F(VerifyExport, AHealthyPoolAnswersItsNumbers) {
  std::vector<std::u16string> paths = format(2);
  {
    Pool pool = Pool::open_v6(paths);
    pool.create_file("a");
    std::vector<uint8_t> data(10000, 0x42);
    pool.write_file("a", 0, data);
  }
  write_config(paths);
  uint64_t capacity, available;
  {
    Pool pool = Pool::open_v6_read_only(paths);
    capacity = pool.capacity_bytes();
    available = pool.free_bytes();
  }
  ASSERT_LT(available, capacity);
  Answer answer = verify();
  EXPECT_EQ(answer.code, 0);
  EXPECT_EQ(answer.document, "{\"capacity\":" + std::to_string(capacity) +
                                 ",\"available\":" + std::to_string(available) +
                                 ",\"issues\":0,\"incompleteTail\":false}");
  EXPECT_EQ(korven_bridge_verify_config(config_.c_str(), nullptr, 0, nullptr), 1);
}

TEST_F(VerifyExport, DamagedBlocksAreCountedNotRefused) {
  std::vector<std::u16string> paths = format(1);
  std::vector<uint8_t> data(3 * 4096);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  {
    Pool pool = Pool::open_v6(paths);
    pool.create_file("f");
    pool.write_file("f", 0, data);
  }
  // The plain data lies in the data area as written; spoil its first and third block.
  const std::vector<uint8_t> area = test::read_image(paths[0], layout_v6.data_offset, 4 * kMiB);
  auto at = std::search(area.begin(), area.end(), data.begin(), data.end());
  ASSERT_NE(at, area.end());
  const uint64_t offset = layout_v6.data_offset + static_cast<uint64_t>(at - area.begin());
  test::write_image(paths[0], offset + 10, {0xFF});
  test::write_image(paths[0], offset + 2 * 4096, {0x00});
  write_config(paths);
  Answer answer = verify();
  EXPECT_EQ(answer.code, 0);
  ASSERT_TRUE(answer.document.has_value());
  EXPECT_NE(answer.document->find(",\"issues\":2,\"incompleteTail\":false}"), std::string::npos)
      << *answer.document;
}

TEST_F(VerifyExport, AnIncompleteFinalCommitIsAnError) {
  std::vector<std::u16string> paths = format(2);
  // Member 1 loses the last record: its journal goes back to what it was before the change.
  const std::vector<uint8_t> before =
      test::read_image(paths[1], layout_v6.journal_offset, layout_v6.journal_size);
  {
    Pool pool = Pool::open_v6(paths);
    pool.create_file("late");
  }
  const std::vector<uint8_t> after =
      test::read_image(paths[1], layout_v6.journal_offset, layout_v6.journal_size);
  for (size_t block = 0; block < before.size(); block += 4096) {
    if (!std::equal(before.begin() + block, before.begin() + block + 4096, after.begin() + block)) {
      test::write_image(
          paths[1], layout_v6.journal_offset + block,
          std::vector<uint8_t>(before.begin() + block, before.begin() + block + 4096));
    }
  }
  write_config(paths);
  Answer answer = verify();
  EXPECT_EQ(answer.code, 1);
  EXPECT_EQ(answer.document, error_document("members have an incomplete final journal commit"));
  // The pool the failed scrub ran on was closed: its images open without sharing again.
  EXPECT_NO_THROW(Pool::open_v6_read_only(paths));
}

TEST_F(VerifyExport, AMountedPoolIsRefusedBeforeAnythingIsOpened) {
  write_config({dir_.win("missing.img")});
  platform::Handle event = platform::create_event(u"Local\\Korven.Mount.X");
  ASSERT_NE(event, platform::kInvalidHandle);
  // Even a malformed password is not looked at yet.
  EXPECT_EQ(verify(u"pw", 0).document,
            error_document("unmount the pool before verifying its images"));
  platform::close_handle(event);
  EXPECT_EQ(verify(u"pw", 0).document, error_document("password length is zero"));
  EXPECT_EQ(call_export([](char** out) {
              return korven_bridge_verify_config(nullptr, nullptr, 0, out);
            }).document,
            error_document("config path is missing"));
}

TEST_F(VerifyExport, EncryptedPoolsNeedTheirPassword) {
  std::vector<std::u16string> paths = format(1);
  test::encrypt_formatted_v6_pool(paths, "short pw");
  write_config(paths, true);
  EXPECT_EQ(verify().document, error_document("encrypted pool requires its password"));
  // A wrong password fails the open, which leaves no image held for the next call.
  EXPECT_EQ(verify(u"wrong pw", 8).code, 1);
  Answer answer = verify(u"short pw", 8);  // no length rule for an existing pool
  EXPECT_EQ(answer.code, 0);
  EXPECT_NE(answer.document->find(",\"issues\":0,\"incompleteTail\":false}"), std::string::npos)
      << *answer.document;
}

// Behind "\\?\" a folder may end in a dot. A config there keeps its members relative to that
// folder, so they must still reach the images beside it when it is read back through the same
// path: in plain form "d.\a.img" is no name of that image (Windows would open "d\a.img").
TEST_F(VerifyExport, MembersBesideAVerbatimConfigInAFolderEndingInADot) {
  test::make_host_folder(dir_.host("d."));
  const std::u16string folder = u"\\\\?\\" + dir_.win("d.");
  const std::u16string image = folder + u"\\a.img";
  const char16_t* images[] = {image.c_str()};
  const uint64_t sizes[] = {minimum_member_size(6)};
  ASSERT_EQ(call_export([&](char** out) {
              return korven_bridge_format_v6(images, sizes, 1, nullptr, 0, out);
            }).code,
            0);
  config_ = folder + u"\\pool.json";
  write_config({u"a.img"});
  const char16_t* path = config_.c_str();
  EXPECT_EQ(call_export([&](char** out) {
              return korven_bridge_config_is_encrypted(path, out);
            }).document,
            std::string("{\"encrypted\":false}"));
  Answer answer = verify();
  EXPECT_EQ(answer.code, 0) << *answer.document;
}

#ifndef _WIN32
// A kernel interface passes for a regular file of size 0; /proc/kmsg (which root alone may
// open) blocks its reader and takes the messages it answers out of the kernel log. As a member
// it is refused at the open, before anything is read.
TEST_F(VerifyExport, AKernelFileIsNoMemberImage) {
  for (const char* file : {"/proc/self/status", "/proc/kmsg"}) {
    const std::u16string member = test::z_path(file);
    write_config({member});
    test::expect_within_seconds(20, [&] {
      EXPECT_EQ(verify().document,
                test::error_document_escaped("cannot open member image exclusively for scrub: " +
                                             utf16_to_utf8(member)))
          << file;
    });
  }
}
#endif

}  // namespace
}  // namespace korven
