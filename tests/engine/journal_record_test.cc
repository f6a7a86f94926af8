/*
 * Tests journal record framing and the payload reader that decodes records. A framed record starts
 * with the layout's magic, then a u32 length at byte 4 that counts the 20-byte header plus the
 * payload, a u64 sequence at 8 and a u32 FNV-1a-32 checksum at 16, with the payload from byte 20.
 * v1 stores records unpadded, while later versions zero-fill each record to one 4096-byte block.
 * The reader tests cover little-endian fields, length-prefixed paths with their per-version rules,
 * and the end checks that tell a truncated payload from an overlong one.
 */
#include "engine/journal/journal_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fnv.h"
#include "common/le.h"
#include "engine/error.h"
#include "engine/journal/payload_reader.h"
#include "engine/layout/format_layout.h"
#include "engine/layout/journal_format.h"

namespace korven {
namespace {

const FormatLayout* const kAllLayouts[] = {&layout_v1, &layout_v2, &layout_v3,
                                           &layout_v4, &layout_v5, &layout_v6};

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(JournalFrame, RoundTripsInEveryVersion) {
  const std::vector<uint8_t> payload = {0x05, 0x01, 0x00, 'a', 0xFF};
  for (const FormatLayout* layout : kAllLayouts) {
    SCOPED_TRACE(layout->version);
    const std::vector<uint8_t> record =
        frame_journal_record(0x0102030405060708ull, payload, *layout);
    // v1 keeps the 20 + 5 = 25 bytes as they are; every other version pads to a block.
    const size_t expected_size = layout->version == 1 ? 25 : 4096;
    ASSERT_EQ(record.size(), expected_size);
    EXPECT_TRUE(
        std::equal(layout->journal_magic.begin(), layout->journal_magic.end(), record.begin()));
    // The stored length is 25, the header plus the payload, not the padded size.
    EXPECT_EQ(get_u32(record.data(), 4), 25u);
    EXPECT_EQ(get_u64(record.data(), 8), 0x0102030405060708ull);
    EXPECT_EQ(std::vector<uint8_t>(record.begin() + 20, record.begin() + 25), payload);
    for (size_t i = 25; i < record.size(); ++i) ASSERT_EQ(record[i], 0) << i;

    // The checksum is FNV-1a-32 over the whole stored record with its own field zeroed.
    std::vector<uint8_t> zeroed = record;
    put_u32(zeroed.data(), 16, 0);
    EXPECT_EQ(get_u32(record.data(), 16), fnv1a_32(zeroed.data(), zeroed.size()));
    EXPECT_EQ(journal_record_checksum(record.data(), record.size()), get_u32(record.data(), 16));
  }
}

TEST(JournalFrame, ChecksumCoversTheZeroFillOfEveryLength) {
  // Sizes from empty to 4076, the most a block takes after the header.
  for (size_t size : {size_t{0}, size_t{1}, size_t{999}, size_t{4075}, size_t{4076}}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> record =
        frame_journal_record(3, bytes_of(std::string(size, 'q')), layout_v6);
    ASSERT_EQ(record.size(), 4096u);
    EXPECT_EQ(journal_record_checksum(record.data(), record.size()), get_u32(record.data(), 16));
  }
}

TEST(JournalFrame, KnownChecksumOfAnEmptyV1Record) {
  // Pinned so that the writer and any reader agree byte for byte on the frame.
  const std::vector<uint8_t> record = frame_journal_record(1, {}, layout_v1);
  // For an empty payload the length field is 20 and the sequence 1; the checksum bytes are hashed
  // as zero.
  const uint8_t header[20] = {'K', 'J', 'R', '1', 20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(record.size(), 20u);
  EXPECT_TRUE(std::equal(record.begin(), record.begin() + 16, header));
  EXPECT_EQ(get_u32(record.data(), 16), fnv1a_32(header, sizeof(header)));
}

TEST(JournalFrame, ChecksumSkippingTheZeroFillAgrees) {
  for (size_t length : {20, 21, 25, 1000, 4095, 4096}) {
    std::vector<uint8_t> block(4096, 0);
    // Nonzero bytes up to `length` and zeros after it: both checksums must agree, from a bare
    // header (20) to a full block (4096).
    for (size_t i = 0; i < length; ++i) block[i] = static_cast<uint8_t>(i * 37 + 11);
    EXPECT_EQ(journal_record_checksum_zero_filled(block.data(), length, block.size()),
              journal_record_checksum(block.data(), block.size()))
        << length;
  }
}

TEST(JournalFrame, BlockLimit) {
  const std::vector<uint8_t> fits(4076, 0xAB);
  const std::vector<uint8_t> too_big(4077, 0xAB);
  for (const FormatLayout* layout : kAllLayouts) {
    SCOPED_TRACE(layout->version);
    EXPECT_EQ(frame_journal_record(9, fits, *layout).size(), 4096u);
    if (layout->version == 1) {
      // v1 has no block padding, so an oversize payload still frames, to 4077 + 20 = 4097 bytes.
      EXPECT_EQ(frame_journal_record(9, too_big, *layout).size(), 4097u);
      continue;
    }
    try {
      frame_journal_record(9, too_big, *layout);
      ADD_FAILURE() << "framed a record longer than a block";
    } catch (const Error& e) {
      // Every other version refuses it with code full.
      EXPECT_EQ(e.code, ErrorCode::full);
      EXPECT_STREQ(e.what(), "metadata record exceeds block size");
    }
  }
}

TEST(JournalFormat, HalvesAndUnits) {
  EXPECT_EQ(journal_half_start(0), 0x2000u);
  EXPECT_EQ(journal_half_start(1), 0x2002000u);
  EXPECT_EQ(journal_half_start(1) + kJournalHalfSize,
            layout_v6.journal_offset + layout_v6.journal_size);
  EXPECT_EQ(journal_unit_size(layout_v1), 20u);
  EXPECT_EQ(journal_unit_size(layout_v2), 4096u);
  // 0xFFFFFFEB is 0xFFFFFFFF - 20, so payload plus header still fits the u32 length field.
  EXPECT_EQ(kMaxRecordPayload, 0xFFFFFFEBu);
}

// Runs `read` and returns the Error message it threw ("" when none), checking its code.
template <typename Read>
std::string refusal(Read read, ErrorCode code) {
  // The code is checked only when something is thrown; "" means the read passed.
  try {
    read();
  } catch (const Error& e) {
    EXPECT_EQ(e.code, code);
    return e.what();
  }
  return "";
}

TEST(PayloadReader, ReadsLittleEndianFieldsAndAPath) {
  // A u8, a u32 and a u64 stored low byte first, then a path with a two-byte length of 3 and
  // "a/b".
  const std::vector<uint8_t> payload = {1, 0x04, 0x03, 0x02, 0x01, 8, 7,   6,   5,
                                        4, 3,    2,    1,    3,    0, 'a', '/', 'b'};
  PayloadReader reader(payload);
  EXPECT_EQ(read_payload_u8(reader), 1u);
  EXPECT_EQ(read_payload_u32(reader), 0x01020304u);
  EXPECT_EQ(read_payload_u64(reader), 0x0102030405060708ull);
  EXPECT_EQ(read_journal_path(reader, true), "a/b");
  expect_payload_end(reader);
}

TEST(PayloadReader, ExactShortAndLongPayloads) {
  // A u8 plus a u64 is exactly 9 bytes; a tenth byte fails the end check, and with only 8 bytes
  // the u64 read fails.
  const std::vector<uint8_t> exact = {2, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> longer = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<uint8_t> shorter = {2, 0, 0, 0, 0, 0, 0, 0};
  auto read_fields = [](const std::vector<uint8_t>& payload) {
    PayloadReader reader(payload);
    read_payload_u8(reader);
    read_payload_u64(reader);
    expect_payload_end(reader);
  };
  EXPECT_EQ(refusal([&] { read_fields(exact); }, ErrorCode::corrupt), "");
  EXPECT_EQ(refusal([&] { read_fields(longer); }, ErrorCode::corrupt),
            "invalid journal payload length");
  EXPECT_EQ(refusal([&] { read_fields(shorter); }, ErrorCode::corrupt),
            "truncated journal payload");
}

TEST(PayloadReader, RequireDoesNotMove) {
  const std::vector<uint8_t> payload = {1, 2, 3};
  PayloadReader reader(payload);
  // Only checks that enough bytes remain; the position stays at 0 either way.
  require_payload_bytes(reader, 3);
  EXPECT_EQ(reader.position, 0u);
  EXPECT_EQ(refusal([&] { require_payload_bytes(reader, 4); }, ErrorCode::corrupt),
            "truncated journal payload");
  reader.position = 3;
  // At the end, zero bytes can still be required but one cannot.
  require_payload_bytes(reader, 0);
  EXPECT_EQ(refusal([&] { require_payload_bytes(reader, 1); }, ErrorCode::corrupt),
            "truncated journal payload");
}

TEST(PayloadReader, PathFields) {
  struct Case {
    std::vector<uint8_t> payload;
    bool v6;
    std::string message;  // "" accepted
    ErrorCode code;
  };
  // Empty paths fail in both modes with different messages; a lone length byte, or a length of 3
  // over 2 bytes, is truncated; '/' passes only in v6; bytes 0x80 0xFF pass only without v6, which
  // checks UTF-8.
  const std::vector<Case> cases = {
      {{0, 0}, true, "invalid v6 path length", ErrorCode::invalid_path},
      {{0, 0}, false, "invalid file name", ErrorCode::invalid_path},
      {{1}, true, "truncated journal payload", ErrorCode::corrupt},
      {{3, 0, 'a', 'b'}, true, "truncated journal payload", ErrorCode::corrupt},
      {{3, 0, 'a', '/', 'b'}, true, "", ErrorCode::corrupt},
      {{3, 0, 'a', '/', 'b'}, false, "invalid file name", ErrorCode::invalid_path},
      {{2, 0, 0x80, 0xFF}, false, "", ErrorCode::corrupt},
      {{2, 0, 0x80, 0xFF}, true, "invalid UTF-8 path", ErrorCode::invalid_path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.payload));
    EXPECT_EQ(refusal(
                  [&] {
                    PayloadReader reader(c.payload);
                    read_journal_path(reader, c.v6);
                    expect_payload_end(reader);
                  },
                  c.code),
              c.message);
  }
}

TEST(PayloadReader, LongestPathFieldReadsBack) {
  std::string path(1000, 'p');
  // Slashes at 200, 400, 600 and 800 split the path into five parts, the first 200 bytes and the
  // rest 199.
  for (size_t i = 200; i < path.size(); i += 200) path[i] = '/';
  // 0xE8, 0x03 is 1000 in little-endian order.
  std::vector<uint8_t> payload = {0xE8, 0x03};
  const std::vector<uint8_t> text = bytes_of(path);
  payload.insert(payload.end(), text.begin(), text.end());
  PayloadReader reader(payload);
  EXPECT_EQ(read_journal_path(reader, true), path);
  // The reader consumes the whole payload, so nothing follows the path.
  EXPECT_EQ(reader.position, payload.size());
}

}  // namespace
}  // namespace korven
