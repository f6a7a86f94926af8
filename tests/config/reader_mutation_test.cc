/*
 * Feeds read_mount_config a seeded, repeatable stream of mutated config texts. Each round takes
 * one of three valid seeds in turn, applies one to three random edits from the Mutator, writes the
 * result to a file in a temporary folder and reads it back. The reader must either return a config
 * that keeps every rule of the format, or refuse with a pool-name invalid_argument or a
 * runtime_error naming a byte offset within the text; any other exception escapes the loop and
 * fails the test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/mount_config.h"
#include "config/pool_name.h"
#include "platform/win_path.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

// A minimal config, one with a byte-order mark, CRLF line ends, escapes, and drive, UNC and
// relative members, and one with its keys in another order.
const std::vector<std::string> kSeeds = {
    R"({"schema_version":1,"drive":"P:","members":["a.img","images/b.img"]})",
    "\xEF\xBB\xBF{\r\n  \"schema_version\": 1,\r\n  \"name\": \"Caf\xC3\xA9 \\uD83D\\uDE00\",\r\n"
    "  \"drive\": \"q:\",\r\n  \"require_encrypted\": false,\r\n  \"members\": [\r\n"
    "    \"C:\\\\Pools\\\\a.img\",\r\n    \"\\\\\\\\server\\\\share\\\\b.img\",\r\n"
    "    \"..\\/c\\u002eimg\"\r\n  ]\r\n}\r\n",
    R"({"members":["x.img"],"require_encrypted":true,"drive":"Z:","name":"N","schema_version":1})",
};

// Byte strings that tend to break readers.
const std::vector<std::string> kSplices = {
    "\"",
    "\\",
    "\\u",
    "\\uD800",
    "\\uDC00",
    "\\uD800\\u0041",
    "\xC0\x80",
    "\xED\xA0\x80",
    "\xF4\x90\x80\x80",
    "\xE2\x82",
    "\xFF",
    "\x80",
    "\x00",
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "1e999999999",
    "123456789012345678901234567890",
    "-1",
    "null",
    "true",
    "false",
    "\"drive\"",
    "\xEF\xBB\xBF",
    "\"members\":[]",
    "//?/C:/x",
    "\\\\\\\\.\\\\",
};

// All randomness comes from one mt19937 seeded in the constructor, so a seed gives the same edits
// on every run and a failure can be repeated.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : random_(seed) {}

  std::string mutate(std::string text) {
    // One to three edits per text.
    int steps = 1 + static_cast<int>(below(3));
    for (int i = 0; i < steps; ++i) text = mutate_once(std::move(text));
    return text;
  }

 private:
  // Gives a value in [0, n); n of 0 gives 0 instead of taking a remainder by zero, so edits on an
  // empty text still work.
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }

  std::string mutate_once(std::string text) {
    // Ranges over 0 to the size inclusive, so an insert may go at the very end.
    size_t at = below(text.size() + 1);
    switch (below(8)) {
      case 0:  // truncate
        return text.substr(0, at);
      case 1:  // flip bits of one byte
        // XOR with 1 to 255 always changes the byte.
        if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1 + below(255));
        return text;
      case 2:  // insert a random byte
        return text.insert(at, 1, static_cast<char>(below(256)));
      case 3:  // delete a run
        // erase clamps the count to what lies after at, so a run near the end only shortens the
        // text.
        return text.erase(at, below(8));
      case 4:  // splice a troublesome piece
        return text.insert(at, kSplices[below(kSplices.size())]);
      case 5: {  // duplicate a slice
        size_t from = below(text.size() + 1);
        // substr clamps its length the same way, and from equal to the size gives an empty slice.
        return text.insert(at, text.substr(from, below(40)));
      }
      case 6: {  // deep nesting
        // Up to 20000 unclosed brackets of one kind, to test how the reader handles deep nesting.
        size_t depth = 1 + below(20000);
        return text.insert(at, std::string(depth, below(2) ? '[' : '{'));
      }
      default: {  // a long run of one byte
        // below(6) is at most 5, so the literal's terminating NUL is never picked.
        return text.insert(at, std::string(1 + below(5000), "a\\ \"1\x80"[below(6)]));
      }
    }
  }

  std::mt19937 random_;
};

// A config the reader returns must satisfy every promise of the format.
void expect_valid(const MountConfig& config, const std::string& text) {
  // Drive letters come back upper-case, as "p:" gives 'P' in reader_test.
  EXPECT_TRUE(config.drive >= u'A' && config.drive <= u'Z') << text;
  EXPECT_NO_THROW(validate_pool_name(config.name)) << text;
  ASSERT_GE(config.members.size(), 1u) << text;
  ASSERT_LE(config.members.size(), 16u) << text;
  for (size_t i = 0; i < config.members.size(); ++i) {
    const std::u16string& member = config.members[i];
    // Each member is absolute, has only backslashes, ends in a file name, and differs from every
    // other ignoring case.
    EXPECT_TRUE(platform::is_absolute(member)) << text;
    EXPECT_EQ(member.find(u'/'), std::u16string::npos) << text;
    EXPECT_FALSE(platform::filename(member).empty()) << text;
    // j stays below i, so each pair is compared once.
    for (size_t j = 0; j < i; ++j)
      EXPECT_FALSE(platform::equal_ignore_case(member, config.members[j]));
  }
}

TEST(ReaderMutation, EveryMutatedFileIsRefusedCleanlyOrValid) {
  test::TempDir dir;
  const std::string host = dir.host("pool.json");
  const std::u16string path = dir.win("pool.json");
  Mutator mutator(20240521);
  int accepted = 0;
  int refused = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string text = mutator.mutate(kSeeds[static_cast<size_t>(i) % kSeeds.size()]);
    test::write_host_file(host, text);
    try {
      expect_valid(read_mount_config(path), text);
      ++accepted;
    } catch (const std::invalid_argument& e) {
      // invalid_argument comes only from pool-name rules; rfind at position 0 tests that the
      // message begins with "pool name ".
      EXPECT_EQ(std::string(e.what()).rfind("pool name ", 0), 0u) << e.what();
      ++refused;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      const std::string prefix = "invalid Korven mount config at byte ";
      ASSERT_EQ(what.rfind(prefix, 0), 0u) << what;
      // stoull reads the leading digits and stops at the ": " after them.
      const size_t offset = std::stoull(what.substr(prefix.size()));
      // The offset may equal the size: a text cut short is refused at its end.
      EXPECT_LE(offset, text.size()) << what;
      ++refused;
    }
  }
  // Both outcomes occur, so the mutations neither always break nor never touch the text.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korven
