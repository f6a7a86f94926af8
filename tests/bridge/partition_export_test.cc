/*
 * Tests the partition export through the control fixture and a fake PowerShell. SetUp copies the
 * shipped script beside the module, scripts PowerShell to print its arguments and a token line,
 * and fills a Format record. TearDown clears the elevation override so that it does not carry over
 * to later tests. run hands the record and the apply flag to the export through call_export, which
 * collects the code and the document. The tests check that a preview passes every field and
 * answers the token, that an elevated apply adds the token and -Apply, and that bad records are
 * refused.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge_test_util.h"
#include "platform/elevation.h"
#include "tests/support/control/control_fixture.h"

namespace korven {
namespace {

using test::Answer;
using test::call_export;
using test::error_document;

// The control fixture with the shipped partition script beside the module; the fake PowerShell
// writes its arguments (one per line) and a token line, and the summary is that text without
// the token line, trimmed.
class PartitionExport : public test::ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    std::filesystem::copy_file(KORVEN_PARTITION_SCRIPT, module_host("korven-partitions.ps1"));
    // The out line prints the token line that the preview answers as diskToken.
    set_script("POWERSHELL", "args\nout:KORVEN_DISK_TOKEN=T0tFTg==\\n");
    record_.action = 2;  // Format
    record_.disk_number = 3;
    record_.expected_disk_bytes = 1000204886016;
    record_.disk_guid = u"5C4A3B2A-1D0E-4F5A-8B9C-0D1E2F3A4B5C";
    record_.partition_number = 2;
    record_.partition_guid = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    record_.partition_bytes = 536870912;
    record_.drive_letter = u'q';
    record_.label = u"Backup";
  }
  void TearDown() override {
    platform::set_token_elevation_for_testing(std::nullopt);
    ControlTest::TearDown();
  }

  Answer run(const BridgePartitionRequest* record, int32_t apply) {
    return call_export([&](char** out) { return korven_bridge_partition(record, apply, out); });
  }

  // Value-initialised, so the fields SetUp leaves alone start null or zero: the preview shows 0
  // for the partition offset and the size in MiB, and NTFS for the null file system.
  BridgePartitionRequest record_{};
};

TEST_F(PartitionExport, PreviewThenApply) {
  Answer preview = run(&record_, 0);
  EXPECT_EQ(preview.code, 0);
  // Every field reaches the helper; a null file system is NTFS.
  const std::string args =
      "-Action\\nFormat\\n-DiskNumber\\n3\\n-ExpectedDiskBytes\\n1000204886016\\n"
      "-ExpectedDiskGuid\\n5C4A3B2A-1D0E-4F5A-8B9C-0D1E2F3A4B5C\\n-ExpectedPartitionNumber\\n2\\n"
      "-ExpectedPartitionGuid\\n{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}\\n"
      "-ExpectedPartitionOffset\\n0\\n-ExpectedPartitionBytes\\n536870912\\n-SizeMiB\\n0\\n"
      "-DriveLetter\\nq\\n-FileSystem\\nNTFS\\n-Label\\nBackup\\n-ExpectedDiskToken";
  ASSERT_TRUE(preview.document.has_value());
  // In the preview the record has no token, so -ExpectedDiskToken is the last argument in the
  // summary, and the token printed by the fake comes back as diskToken.
  EXPECT_NE(preview.document->find(args + "\",\"diskToken\":\"T0tFTg==\"}"), std::string::npos)
      << *preview.document;
  EXPECT_TRUE(preview.document->starts_with("{\"summary\":\"-NoLogo\\n")) << *preview.document;

  record_.disk_token = u"T0tFTg==";
  record_.file_system = u"exFAT";
  // The apply runs with the token's elevation overridden to 1.
  platform::set_token_elevation_for_testing(std::optional<uint32_t>(1));
  Answer applied = run(&record_, 1);
  EXPECT_EQ(applied.code, 0);
  // Here the record's token follows -ExpectedDiskToken, and -Apply is the last argument.
  EXPECT_NE(applied.document->find("-FileSystem\\nexFAT\\n-Label\\nBackup\\n"
                                   "-ExpectedDiskToken\\nT0tFTg==\\n-Apply\""),
            std::string::npos)
      << *applied.document;
}

TEST_F(PartitionExport, RefusesBadRecords) {
  EXPECT_EQ(run(nullptr, 0).document, error_document("invalid partition action"));
  // 5 and the largest uint32 get the same refusal as a null record.
  for (uint32_t action : {5u, 0xFFFFFFFFu}) {
    record_.action = action;
    EXPECT_EQ(run(&record_, 0).document, error_document("invalid partition action"));
  }
  record_.action = 2;

  std::vector<char16_t> too_long(32767, u'L');  // no terminator among the first 32,767 units
  record_.label = too_long.data();
  EXPECT_EQ(run(&record_, 0).document, error_document("label is too long"));
  // The label is cleared so that the next case fails only on the token.
  record_.label = nullptr;
  record_.disk_token = too_long.data();
  EXPECT_EQ(run(&record_, 0).document, error_document("disk token is too long"));

  // A null out pointer is answered with code 1 alone.
  EXPECT_EQ(korven_bridge_partition(&record_, 0, nullptr), 1);
}

}  // namespace
}  // namespace korven
