/*
 * Checks the engine's error type and the per-version layout tables. An Error caught as
 * std::exception keeps its message and numeric code. Each of versions 1 to 6 maps to its layout
 * constants and size minimums. Block rounding either rounds up to the layout's block size or
 * reports overflow.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/error.h"
#include "engine/layout/format_layout.h"

namespace korven {
namespace {

TEST(Error, KeepsMessageAndCode) {
  try {
    throw Error("member image read failed", ErrorCode::io);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "member image read failed");
    // The code is reachable only through the derived Error, so the cast must succeed before it is
    // read.
    const auto* engine = dynamic_cast<const Error*>(&e);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->code, ErrorCode::io);
    // Pins the numeric value of io, not only its enumerator.
    EXPECT_EQ(static_cast<uint32_t>(engine->code), 5u);
  }
}

TEST(FormatLayout, Rows) {
  struct Row {
    const FormatLayout* layout;
    uint32_t version;
    uint64_t journal_size, data_offset;
    uint32_t block_size;
    const char* magic;
    const char* journal_magic;
    uint64_t minimum_member, minimum_manifest_entry;
  };
  const Row rows[] = {
      {&layout_v1, 1, 2 * kMiB, 4 * kMiB, 1, "KORVEN01", "KJR1", 8 * kMiB, 256 * kMiB},
      {&layout_v2, 2, 64 * kMiB, 128 * kMiB, 4096, "KORVEN02", "KJR2", 256 * kMiB, 256 * kMiB},
      {&layout_v3, 3, 64 * kMiB, 128 * kMiB, 4096, "KORVEN03", "KJR3", 256 * kMiB, 256 * kMiB},
      {&layout_v4, 4, 64 * kMiB, 256 * kMiB, 4096, "KORVEN04", "KJR4", 512 * kMiB, 512 * kMiB},
      {&layout_v5, 5, 64 * kMiB, 256 * kMiB, 4096, "KORVEN05", "KJR5", 384 * kMiB, 384 * kMiB},
      {&layout_v6, 6, 64 * kMiB, 256 * kMiB, 4096, "KORVEN06", "KJR6", 384 * kMiB, 384 * kMiB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.version);
    EXPECT_EQ(layout_for_version(r.version), r.layout);
    EXPECT_EQ(r.layout->version, r.version);
    // The journal starts at 8192 in every version.
    EXPECT_EQ(r.layout->journal_offset, 8192u);
    EXPECT_EQ(r.layout->journal_size, r.journal_size);
    EXPECT_EQ(r.layout->data_offset, r.data_offset);
    EXPECT_EQ(r.layout->block_size, r.block_size);
    EXPECT_EQ(std::memcmp(r.layout->magic.data(), r.magic, 8), 0);
    EXPECT_EQ(std::memcmp(r.layout->journal_magic.data(), r.journal_magic, 4), 0);
    EXPECT_EQ(minimum_member_size(r.version), r.minimum_member);
    EXPECT_EQ(minimum_manifest_entry_size(r.version), r.minimum_manifest_entry);
  }
  // Versions outside 1 to 6 have no layout, yet minimum_member_size still answers 256 MiB for
  // version 7.
  EXPECT_EQ(layout_for_version(0), nullptr);
  EXPECT_EQ(layout_for_version(7), nullptr);
  EXPECT_EQ(minimum_member_size(7), 256 * kMiB);
}

TEST(FormatLayout, RoundUpToBlock) {
  EXPECT_EQ(round_up_to_block(0, layout_v6), 0u);
  EXPECT_EQ(round_up_to_block(1, layout_v6), 4096u);
  EXPECT_EQ(round_up_to_block(4096, layout_v6), 4096u);
  EXPECT_EQ(round_up_to_block(4097, layout_v6), 8192u);
  // 0xFFFFFFFFFFFFF000 is already a multiple of 4096, so it comes back unchanged. One byte more
  // would need the next multiple, which lies past 2^64, so it is reported as an error instead of
  // wrapping to 0.
  EXPECT_EQ(round_up_to_block(0xFFFFFFFFFFFFF000ull, layout_v6), 0xFFFFFFFFFFFFF000ull);
  try {
    round_up_to_block(0xFFFFFFFFFFFFF001ull, layout_v6);
    FAIL() << "no overflow reported";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "allocation size overflow");
    EXPECT_EQ(e.code, ErrorCode::invalid_argument);
  }
  // Layout v1 has block size 1, so every value, even ~0, comes back unchanged and cannot overflow.
  for (uint64_t v : {0ull, 1ull, 4095ull, 0xFFFFFFFFFFFFF001ull, ~0ull}) {
    EXPECT_EQ(round_up_to_block(v, layout_v1), v);
  }
}

}  // namespace
}  // namespace korven
