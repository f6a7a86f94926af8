// One copy of a member header page, as any image may hold it: checked, decoded and, when it
// decodes, built again from what was decoded.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/le.h"
#include "engine/error.h"
#include "engine/layout/format_layout.h"
#include "engine/member/member_header_page.h"
#include "fuzz/fuzz_input.h"

using namespace korven;

namespace {

// A header with every field set, so a decode that changes a field shows.
MemberHeader sentinel_header() {
  MemberHeader header;
  header.pool_id.fill(0xA5);
  header.member_id.fill(0x5A);
  header.member_index = 7;
  header.member_size = 12345;
  header.member_count = 9;
  header.manifest.push_back(ManifestEntry{{}, 77});
  header.encrypted = true;
  header.kdf_salt.fill(3);
  header.kdf_iterations = 42;
  return header;
}

}  // namespace

// Input: version selector, flags (bit 0: store the page's right checksum), then the page.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputReader in(data, size);
  const FormatLayout& layout = *layout_for_version(1 + in.u8() % 6);
  const bool fix_checksum = in.u8() & 1;
  MemberHeaderPage page{};
  const std::vector<uint8_t> bytes = in.bytes(page.size());
  std::copy(bytes.begin(), bytes.end(), page.begin());
  if (fix_checksum) {
    const uint32_t checksum = member_header_checksum(page, layout.version);
    put_u32(page.data(), member_header_format::kChecksumOffset, checksum);
  }

  std::array<uint8_t, 32> header_key{};
  for (size_t i = 0; i < header_key.size(); ++i) header_key[i] = static_cast<uint8_t>(i * 7 + 1);
  (void)member_header_mac(page, ByteSpan(header_key.data(), header_key.size()));
  (void)is_earlier_v6_member_layout(page, layout);
  if (!member_header_copy_valid(page, layout)) return 0;

  const MemberHeader before = sentinel_header();
  MemberHeader header = before;
  try {
    decode_member_header(page, layout, header);
  } catch (const Error&) {
    FUZZ_CHECK(header == before);  // a refused copy changes nothing
    return 0;
  }

  // What decodes is a header the module could have written: building it again gives a valid
  // page that decodes to the same fields.
  const MemberHeaderPage rebuilt =
      build_member_header_page(header, layout, ByteSpan(header_key.data(), header_key.size()));
  FUZZ_CHECK(member_header_copy_valid(rebuilt, layout));
  MemberHeader again = before;
  decode_member_header(rebuilt, layout, again);
  FUZZ_CHECK(again == header);
  try {
    check_member_size(header, layout, header.member_size);
  } catch (const Error&) {
    FUZZ_CHECK(header.member_size < minimum_member_size(layout.version) ||
               header.member_size % layout.block_size != 0);
  }
  return 0;
}
