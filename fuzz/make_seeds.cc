// Writes the valid seeds of every fuzz target into <folder>/<target>/, made by the module's own
// code: header pages it builds, records it frames, checkpoints it stores, configs it writes.
// The inputs that once found a fault sit beside them in the repository and are not made here.
//
//   fuzz_seeds fuzz/corpus

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/le.h"
#include "config/mount_config.h"
#include "config/mount_config_writer.h"
#include "engine/checkpoint/checkpoint_payload.h"
#include "engine/checkpoint/checkpoint_slot.h"
#include "engine/journal/journal_ops.h"
#include "engine/journal/journal_record.h"
#include "engine/journal/journal_scan.h"
#include "engine/layout/checkpoint_format.h"
#include "engine/layout/journal_format.h"
#include "engine/member/member_header_page.h"
#include "engine/member/pool_member.h"
#include "fuzz/fuzz_pools.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/engine/formatted_pool.h"
#include "tests/support/engine/test_keys.h"
#include "tests/support/temp_dir.h"

using namespace korven;
using Bytes = std::vector<uint8_t>;

namespace {

std::filesystem::path corpus;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  const std::filesystem::path folder = corpus / target;
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write seed " + name);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes u16le(uint16_t value) {
  return {uint8_t(value), uint8_t(value >> 8)};
}

Bytes utf16le(std::u16string_view text) {
  Bytes out;
  for (char16_t unit : text) out = out + u16le(unit);
  return out;
}

Bytes i32le(int32_t value) {
  const auto u = static_cast<uint32_t>(value);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The payloads of the records the first member's journal holds from `start` on.
std::vector<Bytes> journal_payloads(PoolState& state, uint64_t start) {
  Bytes first(kRecordHeaderSize);
  state.members[0]->read(start, first.data(), first.size());
  const uint64_t half_end = journal_half_start(state.journal_half) + kJournalHalfSize;
  const MemberJournalScan scan =
      scan_member_journal(*state.members[0], state.layout, start, half_end - start,
                          get_u64(first.data(), kRecordSequenceOffset));
  std::vector<Bytes> payloads;
  for (const JournalRecord& record : scan.records) payloads.push_back(record.payload);
  return payloads;
}

void member_header_seeds() {
  const DerivedKey key = test::fixed_test_key();
  for (uint32_t version = 1; version <= 6; ++version) {
    const FormatLayout& layout = *layout_for_version(version);
    MemberHeader header;
    header.pool_id.fill(0x42);
    header.member_id.fill(0x10);
    header.member_size = minimum_member_size(version);
    header.member_count = version == 6 ? 1 : 2;
    for (uint8_t i = 0; i < header.member_count; ++i) {
      ManifestEntry entry;
      entry.member_id.fill(static_cast<uint8_t>(0x10 + i));
      entry.size = header.member_size;
      header.manifest.push_back(entry);
    }
    const MemberHeaderPage page = build_member_header_page(header, layout, ByteSpan());
    // Copy B is copy A; the member is as large as the header says.
    const Bytes fields{uint8_t(version - 1), 0x08, 0, 0, 0};
    seed("member_header", "v" + std::to_string(version), fields + Bytes(page.begin(), page.end()));
    // Copy B one byte off and sealed again: the copies disagree.
    seed("member_header", "v" + std::to_string(version) + "-b-differs",
         Bytes{uint8_t(version - 1), 0x38, 0x00, 0x02, 0x01} + Bytes(page.begin(), page.end()));
    if (version == 6) {
      header.encrypted = true;
      header.kdf_salt.fill(0x33);
      header.kdf_iterations = 100000;
      const MemberHeaderPage encrypted =
          build_member_header_page(header, layout, ByteSpan(key.hmac_key()));
      seed("member_header", "v6-encrypted",
           Bytes{5, 0x08, 0, 0, 0} + Bytes(encrypted.begin(), encrypted.end()));
    }
  }
}

void journal_seeds() {
  for (uint32_t version : {1u, 2u, 6u}) {
    const FormatLayout& layout = *layout_for_version(version);
    const Bytes area =
        frame_journal_record(1,
                             create_payload(layout, "a", version <= 2 ? 0 : kAnyMember, kKindFile,
                                            version == 6 ? 0x20 : 0, 7),
                             layout) +
        frame_journal_record(2, truncate_payload(layout, "a", 10, 8), layout);
    // v2 to v6 frame a whole block each; the zero fill behind the last record is the input's end.
    Bytes trimmed = area;
    while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
    seed("journal_scan", "v" + std::to_string(version),
         Bytes{uint8_t(version - 1), 0, 0, 0, 0} + trimmed);
    if (version == 6) {
      // The same in half 1 of an encrypted member.
      seed("journal_scan", "v6-encrypted-half1", Bytes{5, 0x06, 0, 0, 0} + trimmed);
    }
  }
  // The scan reads frames, not payloads: records of any bytes, numbered from `first`.
  const auto records = [](uint32_t version, uint64_t first, std::vector<size_t> lengths) {
    Bytes area;
    for (size_t length : lengths) {
      area = area + frame_journal_record(first, Bytes(length, uint8_t(0x30 + first)),
                                         *layout_for_version(version));
      ++first;
    }
    return area;
  };
  // Record 2 of 1500 bytes cut after its first sector: a torn record.
  seed("journal_scan", "v5-torn-record", Bytes{4, 0x08, 0, 1, 0} + records(5, 1, {40, 1500}));
  // The same cut short in an encrypted member, where the cut sectors are stored as zeros.
  seed("journal_scan", "v6-encrypted-torn-record",
       Bytes{5, 0x0A, 0, 1, 1} + records(6, 1, {40, 1500}));
  // Records 3 and 4, then a record of the half's earlier use whose first sector a terminator
  // cut short overwrote: a torn terminator.
  Bytes torn_terminator = records(4, 3, {40, 60}) + records(4, 1, {1500});
  std::fill(torn_terminator.begin() + 2 * 4096, torn_terminator.begin() + 2 * 4096 + 512, 0);
  seed("journal_scan", "v4-torn-terminator", Bytes{3, 0, 2, 0, 0} + torn_terminator);
  // Record 2 whole over exactly two sectors, its last byte not zero, with a checksum that does
  // not match: damage, never a record cut short, whose stored part ends below its length.
  Bytes whole_damaged = records(6, 1, {40, 1004});
  whole_damaged[4096 + 16] ^= 1;
  seed("journal_scan", "v6-whole-two-sectors-bad-checksum", Bytes{5, 0, 0, 0, 0} + whole_damaged);
  // At the half's start, a record of three sectors cut after two, then an open's zero block cut
  // after one over it: its first sector zero, its second the record's. The journal's end.
  Bytes zeros_over_cut = records(6, 1, {1461});
  std::fill(zeros_over_cut.begin(), zeros_over_cut.begin() + 512, 0);
  std::fill(zeros_over_cut.begin() + 1024, zeros_over_cut.end(), 0);
  seed("journal_scan", "v6-zeros-cut-over-a-cut-record-at-half-start",
       Bytes{5, 0, 0, 0, 0} + zeros_over_cut);
  // Record 2 fills its block (a payload of 4076 bytes) and is cut after seven of its eight
  // sectors: a torn record, like a shorter one.
  seed("journal_scan", "v6-torn-record-filling-its-block",
       Bytes{5, 0x08, 0, 1, 6} + records(6, 1, {40, 4076}));
  // Record 2 zeroed between records 1 and 3, in a plain member and in half 1 of an encrypted
  // one: damage, not the journal's end.
  const Bytes zeroed_record = records(6, 1, {40}) + Bytes(4096, 0) + records(6, 3, {60});
  seed("journal_scan", "v6-zeroed-record-then-next", Bytes{5, 0, 0, 0, 0} + zeroed_record);
  seed("journal_scan", "v6-encrypted-zeroed-record-then-next",
       Bytes{5, 0x06, 0, 0, 0} + zeroed_record);
  // Records 3 and 4, then an intact leftover numbered 1: a clean end; with record 5 behind it,
  // records were lost: damage.
  seed("journal_scan", "v6-leftover",
       Bytes{5, 0, 2, 0, 0} + records(6, 3, {40, 60}) + records(6, 1, {80}));
  seed("journal_scan", "v6-leftover-then-current",
       Bytes{5, 0, 2, 0, 0} + records(6, 3, {40, 60}) + records(6, 1, {80}) + records(6, 5, {20}));
}

void journal_apply_seeds() {
  for (uint32_t version = 4; version <= 6; ++version) {
    test::FormattedPool pool = fuzz::formatted_pool(fuzz::small_pool_spec(version));
    fuzz::populate(*pool.pool, version);
    const uint64_t start = pool.s().journal_position;
    // What the fuzz target's pool then sees: one record of every kind.
    const std::string folder = version == 6 ? "d/" : "";
    Bytes data(5000, 0x5C);
    pool.pool->write_file(folder + "a", 100, data);
    pool.pool->create_file("f");
    pool.pool->truncate_file("b", 4096);
    pool.pool->rename("e", "g", false);
    pool.pool->remove("f");
    if (version == 6) {
      pool.pool->overwrite_file("b", 0x20, true);
      pool.pool->create_file("h");
      pool.pool->rename("h", "b", true);
      pool.pool->set_metadata(1, 0x10, 1, 2, 3, 4);
    }
    Bytes input{uint8_t(version - 4)};
    for (const Bytes& payload : journal_payloads(pool.s(), start)) {
      input = input + u16le(static_cast<uint16_t>(payload.size())) + payload;
    }
    seed("journal_apply", "v" + std::to_string(version), input);
  }
}

void checkpoint_seeds() {
  for (uint32_t version = 4; version <= 6; ++version) {
    test::FormattedPool pool = fuzz::formatted_pool(fuzz::small_pool_spec(version));
    fuzz::populate(*pool.pool, version);
    const Bytes payload = build_checkpoint_payload(pool.s());
    const std::string name = "v" + std::to_string(version);
    seed("checkpoint", name + "-payload", Bytes{uint8_t(version - 4), 0} + payload);
    CheckpointRecord record{7, 40, 0, payload};
    const Bytes page = checkpoint_header_page(record, *layout_for_version(version));
    seed("checkpoint", name + "-slot",
         Bytes{uint8_t(version - 4), 1} + u16le(56) + Bytes(page.begin(), page.begin() + 56) +
             payload);
    // The target shapes the page for slot 1 and seals it.
    seed("checkpoint", name + "-slot1-sealed",
         Bytes{uint8_t(version - 4), 0x0F} + u16le(56) + Bytes(page.begin(), page.begin() + 56) +
             payload);
  }
}

void pool_seeds() {
  for (uint8_t which = 0; which < 4; ++which) {
    seed("pool_open", "pool" + std::to_string(which), Bytes{which});
  }
  // A journal block rewritten with its checksum fixed: the record behind the checkpoint.
  seed("pool_open", "journal-patch", Bytes{0, 0x83, 0, 30, 0, 0, 0, 1, 0x42});
  // Whole structures written back as they are, so mutations start from their real bytes: the
  // first record behind the checkpoint and the checkpoint's header page, each fixed again.
  const fuzz::PoolImage image = fuzz::make_pool_image(6, false);
  const Bytes record = image.disks[0]->peek(journal_half_start(1), 96);
  seed("pool_open", "journal-record", Bytes{0, 0x83, 0, 0, 0, 0, 0, 96} + record);
  const Bytes page = image.disks[0]->peek(checkpoint_header_offset(1), 56);
  seed("pool_open", "slot-page", Bytes{0, 0x85, 0, 0, 0, 0, 0, 56} + page);
  // Slot 1's checkpoint written into slot 0 as an older generation on every member, sealed:
  // two common slots, of which the newer must win.
  const auto older_slot = [](const fuzz::PoolImage& pool, uint8_t member) {
    const uint64_t slot1 = checkpoint_header_offset(1);
    Bytes older = pool.disks[member]->peek(slot1, 56);
    const Bytes blob = pool.disks[member]->peek(slot1 + 4096, get_u64(older.data(), 32));
    Bytes patches;
    for (size_t at = 0; at < blob.size(); at += 200) {
      const size_t n = std::min<size_t>(200, blob.size() - at);
      const uint32_t where = static_cast<uint32_t>(4096 + at);
      patches =
          patches + Bytes{0x04, member, uint8_t(where), uint8_t(where >> 8), 0, 0, uint8_t(n)} +
          Bytes(blob.begin() + static_cast<long>(at), blob.begin() + static_cast<long>(at + n));
    }
    std::fill(older.begin() + 8, older.begin() + 16, 0);
    older[8] = 1;
    older[24] = 0;
    return patches + Bytes{0x84, member, 0, 0, 0, 0, 56} + older;
  };
  seed("pool_open", "older-slot-v6", Bytes{0} + older_slot(image, 0));
  const fuzz::PoolImage v4 = fuzz::make_pool_image(4, false);
  seed("pool_open", "older-slot-v4", Bytes{3} + older_slot(v4, 0) + older_slot(v4, 1));
  // A power cut in the last commit (v5 and v4: the eighth record behind the checkpoint, in half
  // 1, on two members; v6: the tenth, on its one member): its record lost on one member or on
  // all, and the record made longer than a sector on both members, then torn on one or both;
  // and a torn copy that is not the whole copy's beginning.
  const auto long_last_record = [](uint32_t unit) {
    Bytes patches;
    for (uint8_t member : {0, 1}) {
      const uint32_t at = unit * 4096;
      patches = patches + Bytes{0x83, member} + i32le(int32_t(at + 1000)) + Bytes{1, 0x5A};
      patches = patches + Bytes{0x83, member} + i32le(int32_t(at + 4)) + Bytes{4} + i32le(1500);
    }
    return patches;
  };
  seed("pool_open", "torn-lost-on-all-v6", Bytes{0x80, 1, 1, 0});
  seed("pool_open", "torn-lost-on-one-v5", Bytes{0x82, 2, 1, 0});
  seed("pool_open", "torn-lost-on-all-v5", Bytes{0x82, 3, 1, 0});
  seed("pool_open", "torn-lost-on-one-v4", Bytes{0x83, 1, 1, 0});
  seed("pool_open", "torn-record-on-encrypted-v6", Bytes{0x81, 1, 1, 1});
  seed("pool_open", "torn-record-on-one-v5", Bytes{0x82, 1, 1, 1} + long_last_record(7));
  seed("pool_open", "torn-record-on-all-v5", Bytes{0x82, 3, 1, 1} + long_last_record(7));
  seed("pool_open", "torn-record-differs-v5",
       Bytes{0x82, 1, 1, 1} + long_last_record(7) + Bytes{0x03, 0} + i32le(7 * 4096 + 100) +
           Bytes{1, 0x77});
  // One byte of the first data block changed in v6 and v5: the read must fail, not hand it out.
  seed("pool_open", "data-patch-v6", Bytes{0, 10, 0, 0, 0, 0, 0, 1, 0xFF});
  seed("pool_open", "data-patch-v5", Bytes{2, 10, 0, 0, 0, 0, 0, 1, 0xFF});
  // One member's checkpoint blob changed and sealed again: no slot is common.
  seed("pool_open", "blob-differs-v4", Bytes{3, 0x85, 1, 10, 16, 0, 0, 1, 0x77});
  for (uint8_t which = 0; which < 3; ++which) {
    seed("checksum", "pool" + std::to_string(which), Bytes{which});
  }
  // One byte of the first data block changed; the read must fail.
  seed("checksum", "data-patch", Bytes{0, 10, 0, 0, 0, 0, 0, 1, 0xFF});
}

// A GPT disk's first three sectors (protective MBR, primary header, entries) and its last two
// (backup entries and header), the last two taken from `tail_image` when it is given, in the
// target's input: flags, the zero sectors between, the head and the tail.
Bytes gpt_input(uint8_t flags, const test::GptDisk& gpt, const std::string& image,
                char damage_primary, const std::string& tail_image = {}) {
  const size_t sector = gpt.sector;
  std::string head = image.substr(0, 3 * sector);
  if (damage_primary) head[sector + 8] = damage_primary;  // the primary's revision
  const std::string& tail_from = tail_image.empty() ? image : tail_image;
  const std::string tail = tail_from.substr(tail_from.size() - 2 * sector);
  return Bytes{flags, uint8_t(image.size() / sector - 5)} + u16le(uint16_t(head.size())) +
         text_bytes(head) + text_bytes(tail);
}

void partition_seeds() {
  test::TempDir dir;
  test::GptDisk gpt;
  gpt.disk_guid = test::test_guid(1);
  gpt.size_bytes = 16 * 1024;
  gpt.entry_count = 4;
  gpt.slots.push_back({test::kGptBasicData, test::test_guid(2), 4, 10, u"one"});
  gpt.slots.push_back({test::kGptLinuxData, test::test_guid(3), 11, 28, u"two"});
  test::write_gpt_image(dir.host("gpt"), gpt);
  const std::string image = test::read_host_file(dir.host("gpt"));
  seed("partition_table", "gpt", gpt_input(0, gpt, image, 0));
  // The primary header damaged: the backup at the last sector is read.
  seed("partition_table", "gpt-primary-damaged", gpt_input(0, gpt, image, 0x7F));
  // A primary whose first partition is one sector long, and a backup that differs: the
  // primary is read.
  test::GptDisk one_sector = gpt;
  one_sector.slots[0].last_lba = one_sector.slots[0].first_lba;
  test::write_gpt_image(dir.host("one-sector"), one_sector);
  seed("partition_table", "gpt-one-sector-partition",
       gpt_input(0, one_sector, test::read_host_file(dir.host("one-sector")), 0, image));
  test::GptDisk big = gpt;
  big.sector = 4096;
  big.size_bytes = 32 * 4096;
  big.slots = {{test::kGptBasicData, test::test_guid(4), 4, 20, u"big"}};
  test::write_gpt_image(dir.host("gpt4k"), big);
  seed("partition_table", "gpt-4k-sectors",
       gpt_input(1, big, test::read_host_file(dir.host("gpt4k")), 0));
  test::write_mbr_image(dir.host("mbr"), 16 * 1024, 0x12345678,
                        {{0x07, true, 1, 10}, {0x83, false, 11, 20}});
  seed("partition_table", "mbr",
       Bytes{0, 0} + u16le(512) + text_bytes(test::read_host_file(dir.host("mbr")).substr(0, 512)));
}

void config_seeds() {
  test::TempDir dir;
  MountConfig config;
  config.drive = u'K';
  config.name = u"Archive";
  config.members = {dir.win("a.img"), dir.win("b.img")};
  write_mount_config(config, dir.win("one.json"));
  seed("mount_config", "two-members", text_bytes(test::read_host_file(dir.host("one.json"))));
  config.members = {u"C:\\pools\\x.img"};
  config.require_encrypted = false;
  write_mount_config(config, dir.win("two.json"));
  seed("mount_config", "absolute-member", text_bytes(test::read_host_file(dir.host("two.json"))));
  // Written by hand: a byte-order mark and escapes of every kind; members relative to the
  // config's folder with both separators; and a member naming another's file in other case.
  seed("mount_config", "bom-escapes",
       text_bytes("\xEF\xBB\xBF{\"schema_version\":1,\"drive\":\"\\u006b:\",\"name\":"
                  "\"A\\u00e9\\ud83d\\ude00\",\"members\":[\"\\u0078\\/b\\\\c.img\"]}\r\n"));
  const std::string relative =
      "{ \"schema_version\": 1, \"drive\": \"p:\", \"require_encrypted\": false,\n"
      "  \"members\": [\"sub/one.img\", \"..\\\\up\\\\two.img\"";
  seed("mount_config", "relative-members", text_bytes(relative + "] }"));
  seed("mount_config", "duplicate-members", text_bytes(relative + ", \"SUB\\\\ONE.IMG\"] }"));
  // Pool names at their bounds: 32 units, a character beyond the Basic Multilingual Plane
  // counting two (accepted); a name ending in a period (refused).
  const std::string named =
      "{\"schema_version\":1,\"drive\":\"K:\",\"members\":[\"a.img\"],\"name\":";
  seed("mount_config", "name-32-units",
       text_bytes(named + "\"\xF0\x9F\x98\x80" + std::string(30, 'n') + "\"}"));
  seed("mount_config", "name-ending-in-period", text_bytes(named + "\"Archive.\"}"));
  // A name that is a lone low surrogate, refused by the string rules before the name rules
  // would see it; and a member behind "\\?\", a device namespace path, however well formed.
  seed("mount_config", "name-lone-low-surrogate", text_bytes(named + "\"\\uDC00\"}"));
  seed("mount_config", "verbatim-member",
       text_bytes("{\"schema_version\":1,\"drive\":\"K:\",\"members\":[\"a.img\","
                  "\"\\\\\\\\?\\\\C:\\\\pools\\\\b.img\"]}"));
  // EF BB and a third byte other than BF: no byte-order mark, so not a config.
  seed("mount_config", "broken-byte-order-mark",
       text_bytes("\xEF\xBB\xBE{\"schema_version\":1,\"drive\":\"K:\",\"members\":[\"a.img\"]}"));
}

void argument_seeds() {
  seed("export_arguments", "text", Bytes{0, 1} + utf16le(u"C:\\pool\\a.img"));
  seed("export_arguments", "member-list",
       Bytes{1, 2} + utf16le(u"C:\\a.img") + u16le(0) + utf16le(u"D:\\b.img"));
  seed("export_arguments", "password",
       Bytes{2, 0} + u16le(14) + utf16le(u"correct horse \U0001F40E"));
  seed("export_arguments", "drive", Bytes{3, 'k', 0, 0, 0});
  Bytes format{4, 0, 2};
  for (int i = 0; i < 2; ++i) {
    const uint64_t size = 384ull << 20;
    for (int b = 0; b < 8; ++b) format.push_back(uint8_t(size >> (8 * b)));
  }
  seed("export_arguments", "format", format + Bytes{12} + utf16le(u"twelve bytes"));
}

void password_seeds() {
  seed("password_input", "handoff-frame", Bytes{0} + Bytes{10, 0, 0, 0} + text_bytes("hunter2 pw"));
  seed("password_input", "console-line", Bytes{1} + u16le(16) + utf16le(u"correct horse \r\n"));
  // A line longer than the buffer: read to its end, then refused.
  const std::u16string long_line = std::u16string(1500, u'p') + u"\r\n";
  seed("password_input", "console-long-line",
       Bytes{1} + u16le(uint16_t(long_line.size())) + utf16le(long_line));
  // The longest line taken; and one whose CR fills the buffer, its LF left for the next read.
  const std::u16string longest = std::u16string(1024, u'p') + u"\r\n";
  seed("password_input", "console-longest-line",
       Bytes{1} + u16le(uint16_t(longest.size())) + utf16le(longest));
  const std::u16string cr_at_end = std::u16string(1025, u'p') + u"\r\n";
  seed("password_input", "console-cr-fills-buffer",
       Bytes{1} + u16le(uint16_t(cr_at_end.size())) + utf16le(cr_at_end));
}

void host_table_seeds() {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:2 /pools /mnt/my\\040pools rw - ext4 /dev/disk\\134by-label\\072x rw\n"
      "31 22 0:45 / /mnt/my\\040pools/inner rw master:3 - tmpfs tmpfs rw\n";
  const std::string query = "/mnt/my pools/inner/file";
  seed("host_tables", "mountinfo-escapes",
       Bytes{0, uint8_t(query.size())} + text_bytes(query) + text_bytes(mountinfo));
  // Drives on a folder and on one inside it, the path below the inner one with ".." and a name
  // that is not UTF-8.
  seed("host_tables", "drive-table", Bytes{2, 0, 3, 26, 1} + text_bytes("x/./y/../z\xFF/"));
  seed("host_tables", "drive-table-nested", Bytes{2, 25, 2, 26, 1} + text_bytes("one/../two"));
  seed("host_tables", "registry-value",
       Bytes{1} + text_bytes("C:\\pagefile.sys 16 32\r\nD:\\swap \xC3\xA9t\xC3\xA9\n\nlater\n"));
}

void child_output_seeds() {
  seed("child_output", "utf8", Bytes{0} + text_bytes("Disk 1: caf\xC3\xA9 \xE2\x82\xAC\r\n"));
  seed("child_output", "ansi", Bytes{0} + text_bytes("Disk 1: caf\xE9 \x80\x81\x9F\r\n"));
  seed("child_output", "token-lines",
       Bytes{1} + utf16le(u"Preview\r\nKORVEN_DISK_TOKEN=bad value\r\n"
                          u"KORVEN_DISK_TOKEN=QUJDRA==\r\n\r\nmid KORVEN_DISK_TOKEN=x\n"
                          u"KORVEN_DISK_TOKEN=TGF0ZXI=\nend"));
}

// Reports as the supervisor writes them, one just outside each range, and a report too long.
void supervisor_seeds() {
  const auto message = [](int32_t kind, int32_t code, int32_t value) {
    return Bytes{0} + i32le(kind) + i32le(code) + i32le(value);
  };
  seed("supervisor_channel", "started", message(1, 0, 4242));
  seed("supervisor_channel", "start-failed", message(2, 0, 2));
  seed("supervisor_channel", "exited", message(3, 1, 255));
  seed("supervisor_channel", "killed", message(3, 2, 9));
  seed("supervisor_channel", "dumped-signal-65", message(3, 3, 65));
  seed("supervisor_channel", "exit-status-256", message(3, 1, 256));
  seed("supervisor_channel", "exit-status-negative", message(3, 1, -1));
  seed("supervisor_channel", "stopped", message(3, 5, 19));
  seed("supervisor_channel", "started-pid-0", message(1, 0, 0));
  seed("supervisor_channel", "too-long", message(3, 1, 0) + Bytes{0});
  seed("supervisor_channel", "written", Bytes{1, 2, 7, 0, 0, 0});
}

// Captured output of exactly the cap, one byte more, and more still in UTF-8 whose characters
// straddle the cut, each refused and truncated.
void captured_run_seeds() {
  const Bytes utf8 = text_bytes("caf\xC3\xA9 \xE2\x82\xAC ");
  const Bytes ansi = text_bytes("caf\xE9 \x80 ");
  for (uint8_t truncate : {0, 1}) {
    const std::string mode = truncate ? "truncating-" : "refusing-";
    seed("captured_run", mode + "cap", Bytes{truncate} + u16le(8192));
    seed("captured_run", mode + "cap-plus-1", Bytes{truncate} + u16le(8193));
    seed("captured_run", mode + "utf8-over", Bytes{truncate} + u16le(12000) + utf8);
    seed("captured_run", mode + "ansi-over", Bytes{truncate} + u16le(9000) + ansi);
  }
  seed("captured_run", "utf8-cap", Bytes{0} + u16le(8192) + utf8);
}

void legacy_replay_seeds() {
  for (uint8_t which = 0; which < 3; ++which) {
    seed("legacy_replay", "v" + std::to_string(which + 1), Bytes{which});
  }
  // Member 1's third v2 record changed and sealed again: the copies part there.
  seed("legacy_replay", "v2-member-differs", Bytes{1, 1, 0x40, 0x20, 0, 0, 1, 1, 0x5A});
  // Member 0's v1 journal cut in its second record.
  seed("legacy_replay", "v1-damaged", Bytes{0, 0, 40, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF});
}

void path_seeds() {
  const std::u16string paths[] = {u"C:\\a\\..\\b\\.\\c",
                                  u"\\\\server\\share\\x\\..\\y",
                                  u"\\\\?\\C:\\x\\y",
                                  u"\\\\.\\PhysicalDrive0",
                                  u"C:x\\..\\y",
                                  u".\\C:.",
                                  u"a/b//c/",
                                  std::u16string(u"x\0D:\\cwd", 8)};
  int i = 0;
  for (const auto& path : paths) seed("win_path", "path" + std::to_string(i++), utf16le(path));
}

void host_seeds() {
  const std::string fstab =
      "# <file system> <mount point> <type> <options> <dump> <pass>\n"
      "UUID=0a1b2c3d-0000-4000-8000-000000000001 / ext4 errors=remount-ro 0 1\n"
      "UUID=0a1b2c3d-0000-4000-8000-000000000002 none swap sw 0 0\n"
      "/swapfile none swap sw 0 0\n";
  const std::string swaps =
      "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"
      "/dev/sda2                               partition\t1000444\t\t0\t\t-2\n"
      "/swap\\040file                          file\t\t524284\t\t0\t\t-3\n";
  seed("host_swap", "fstab", Bytes{0} + text_bytes(fstab));
  seed("host_swap", "swaps", Bytes{1} + text_bytes(swaps));
  seed("host_swap", "both", Bytes{2} + u16le(uint16_t(fstab.size())) + text_bytes(fstab + swaps));
  seed("host_devices", "udev-record",
       Bytes{0} + text_bytes("E:ID_PART_ENTRY_SCHEME=gpt\nE:ID_PART_ENTRY_UUID="
                             "12345678-9abc-def0-1234-56789abcdef0\nE:ID_FS_TYPE=ntfs\n"));
  seed("host_devices", "disk-size", Bytes{3} + text_bytes("131072\n"));
  seed("host_devices", "sector-size", Bytes{5} + text_bytes("4096\n"));
  seed("host_devices", "partition-start", Bytes{9} + text_bytes("2048\n"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  corpus = argv[1];
  member_header_seeds();
  journal_seeds();
  journal_apply_seeds();
  checkpoint_seeds();
  pool_seeds();
  partition_seeds();
  config_seeds();
  argument_seeds();
  password_seeds();
  host_table_seeds();
  child_output_seeds();
  legacy_replay_seeds();
  supervisor_seeds();
  captured_run_seeds();
  path_seeds();
  host_seeds();
  return 0;
}
