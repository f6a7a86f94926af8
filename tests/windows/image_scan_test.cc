#include "windows/image_scan.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "common/le.h"
#include "common/utf.h"
#include "engine/layout/format_layout.h"
#include "engine/member/disk_image.h"
#include "engine/member/member_header.h"
#include "engine/member/member_header_page.h"
#include "platform/file.h"
#include "tests/support/disk_image_builder.h"
#include "tests/support/engine/test_keys.h"
#ifdef _WIN32
#include "tests/support/win32/host_program.h"
#else
#include "tests/support/fake_machine.h"
#endif
#include "tests/support/temp_dir.h"

namespace korven::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImageSize = 402653184;  // 384 MiB

MemberHeader v6_header(uint8_t pool, uint8_t index, uint8_t count, bool encrypted = false) {
  MemberHeader h;
  for (size_t i = 0; i < h.pool_id.size(); ++i) h.pool_id[i] = static_cast<uint8_t>(pool * 16 + i);
  h.member_index = index;
  h.member_count = count;
  h.member_size = kImageSize;
  for (uint8_t i = 0; i < count; ++i) {
    MemberId id{};
    id.fill(static_cast<uint8_t>(0xA0 + pool * 8 + i));
    h.manifest.push_back({id, kImageSize});
  }
  h.member_id = h.manifest[index].member_id;
  if (encrypted) {
    h.encrypted = true;
    h.kdf_salt.fill(0x5A);
    h.kdf_iterations = 100000;
  }
  return h;
}

MemberHeaderPage page_of(const MemberHeader& h) {
  const DerivedKey key = fixed_test_key();
  return build_member_header_page(h, layout_v6,
                                  h.encrypted ? ByteSpan(key.hmac_key()) : ByteSpan());
}

void write_copies(const std::string& path, const MemberHeaderPage& a, const MemberHeaderPage& b,
                  uint64_t size = kImageSize) {
  fs::create_directories(fs::path(path).parent_path());
  make_sparse_file(path, size);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(reinterpret_cast<const char*>(a.data()), a.size());
  out.write(reinterpret_cast<const char*>(b.data()), b.size());
}

void write_image(const std::string& path, const MemberHeader& h) {
  write_copies(path, page_of(h), page_of(h));
}

// The 2^n spellings of an n-letter lower-case name that differ only in case.
std::vector<std::string> case_spellings(const std::string& name) {
  std::vector<std::string> out;
  for (size_t n = 0; n < (size_t{1} << name.size()); ++n) {
    std::string spelling = name;
    for (size_t i = 0; i < name.size(); ++i) {
      if (n >> i & 1) spelling[i] = static_cast<char>(name[i] - 'a' + 'A');
    }
    out.push_back(spelling);
  }
  return out;
}

// Makes the host folder `folder` in `dir` with an empty file of each name in `names`, names that
// may differ only in case. No Windows call makes such twins: under Wine a host program makes
// them. False where there is no host to reach (Windows itself).
bool make_case_twins(const TempDir& dir, const std::string& folder,
                     const std::vector<std::string>& names) {
  fs::create_directories(dir.host(folder));
#ifdef _WIN32
  const std::optional<std::string> host = wine_host_path(dir.win(folder));
  if (!host) return false;
  std::string arguments;
  for (const std::string& name : names) arguments += " \"" + *host + "/" + name + "\"";
  if (!start_host_program("/usr/bin/touch", arguments)) return false;
  // Wine gives no handle for the host program: wait until the folder lists every name.
  for (int poll = 0; poll < 1000; ++poll) {
    const auto listed = std::distance(fs::directory_iterator(dir.host(folder)), {});
    if (static_cast<size_t>(listed) == names.size()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
#else
  for (const std::string& name : names) write_host_file(dir.host(folder + "/" + name), "");
  return true;
#endif
}

// Counts the file status queries made while it lives.
class StatusQueries {
 public:
  StatusQueries() {
    platform::set_file_status_observer_for_testing([this](std::u16string_view) { ++count_; });
  }
  ~StatusQueries() { platform::set_file_status_observer_for_testing({}); }
  StatusQueries(const StatusQueries&) = delete;
  StatusQueries& operator=(const StatusQueries&) = delete;
  size_t count() const { return count_; }

 private:
  size_t count_ = 0;
};

class ImageScanTest : public ::testing::Test {
 protected:
  TempDir dir;

  std::vector<std::u16string> paths(const ScanResult& result) {
    std::vector<std::u16string> out;
    for (const ImageInfo& image : result.images) out.push_back(image.path);
    return out;
  }
  ScanResult scan(std::vector<std::u16string> roots, bool recursive = false,
                  size_t max_entries = 4096) {
    return scan_member_images(roots, recursive, max_entries, 4);
  }
  // The status queries of one scan.
  size_t queries_of_scan(std::vector<std::u16string> roots) {
    const StatusQueries queries;
    scan(std::move(roots));
    return queries.count();
  }
};

TEST_F(ImageScanTest, ListsV6MemberImagesSortedWithTheirHeaderFields) {
  write_image(dir.host("s/b.img"), v6_header(1, 1, 2));
  write_image(dir.host("s/a.img"), v6_header(1, 0, 2));
  write_image(dir.host("s/enc.img"), v6_header(2, 0, 1, true));
  write_host_file(dir.host("s/small.bin"), "KORVEN06");
  make_sparse_file(dir.host("s/zero.img"), kImageSize);
  const ScanResult result = scan({dir.win("s")});
  EXPECT_TRUE(result.errors.empty());
  EXPECT_FALSE(result.truncated);
  ASSERT_EQ(paths(result), (std::vector<std::u16string>{dir.win("s\\a.img"), dir.win("s\\b.img"),
                                                        dir.win("s\\enc.img")}));
  const ImageInfo& b = result.images[1];
  EXPECT_EQ(b.bytes, kImageSize);
  EXPECT_EQ(b.pool_id, u"101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(b.member_index, 1);
  EXPECT_EQ(b.member_count, 2);
  EXPECT_FALSE(b.encrypted);
  EXPECT_TRUE(result.images[2].encrypted);
}

TEST_F(ImageScanTest, SortsPathsNameByName) {
  write_image(dir.host("s/d-a/y.img"), v6_header(1, 0, 1));
  write_image(dir.host("s/d/x.img"), v6_header(2, 0, 1));
  EXPECT_EQ(paths(scan({dir.win("s")}, true)),
            (std::vector<std::u16string>{dir.win("s\\d\\x.img"), dir.win("s\\d-a\\y.img")}));
}

TEST_F(ImageScanTest, RefusesHeadersThatDoNotDescribeAWholeV6Member) {
  MemberHeader small_peer = v6_header(1, 0, 2);
  small_peer.manifest[1].size = kImageSize - 4096;
  write_image(dir.host("s/peer.img"), small_peer);

  MemberHeaderPage a = page_of(v6_header(2, 0, 1));
  MemberHeaderPage b = a;
  b[4000] = 1;  // a byte of the zero area, both copies still valid
  put_u32(b.data(), 56, member_header_checksum(b, 6));
  write_copies(dir.host("s/differ.img"), a, b);

  write_image(dir.host("s/longer.img"), v6_header(3, 0, 1));
  make_sparse_file(dir.host("s/longer.img"), kImageSize + 4096);

  MemberHeaderPage damaged = page_of(v6_header(4, 0, 1));
  damaged[20] ^= 1;
  write_copies(dir.host("s/from-b.img"), damaged, page_of(v6_header(4, 0, 1)));

  const ScanResult result = scan({dir.win("s")});
  ASSERT_EQ(paths(result), std::vector<std::u16string>{dir.win("s\\from-b.img")});
  EXPECT_EQ(result.images[0].pool_id, u"404142434445464748494a4b4c4d4e4f");
}

TEST_F(ImageScanTest, EachRootAndEachFileIsTakenOnce) {
  write_image(dir.host("s/a.img"), v6_header(1, 0, 1));
  std::u16string other_spelling = dir.win("S/A.IMG");
  std::u16string folder = dir.win("s");
  for (char16_t& c : folder) c = c == u'\\' ? u'/' : c;
  const ScanResult result =
      scan({dir.win("s"), folder, dir.win("S"), dir.win("s\\a.img"), other_spelling});
  EXPECT_EQ(paths(result), std::vector<std::u16string>{dir.win("s\\a.img")});
  EXPECT_TRUE(result.errors.empty());
}

TEST_F(ImageScanTest, AnUnreachableRootIsOneErrorLineAndTheScanGoesOn) {
  write_image(dir.host("s/a.img"), v6_header(1, 0, 1));
  const std::u16string missing = dir.win("missing");
  const ScanResult result = scan({missing, dir.win("s")});
  EXPECT_EQ(result.errors, std::vector<std::u16string>{missing + u": folder is unavailable"});
  EXPECT_EQ(result.images.size(), 1u);
}

// Behind the verbatim prefix a drive with nothing after it is the volume's device, no folder:
// a root so written is not walked (a recursive walk of the drive's root would visit every file).
#ifndef _WIN32
// The stand-in refuses a drive whose target other users can change; the error line says why, so
// that whoever set the drive up can mend it.
TEST_F(ImageScanTest, ARefusedDriveSaysWhyItIsUnavailable) {
  fs::create_directories(dir.host_root() + "/dosdevices");
  const std::string open = fs::canonical(dir.host()).string() + "/open";
  fs::create_directory(open);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(open, dir.host_root() + "/dosdevices/q:");
  const ScanResult result = scan({u"Q:\\"});
  EXPECT_EQ(result.errors,
            std::vector<std::u16string>{
                u"Q:\\: folder is unavailable: drive q: leads to " + utf8_to_utf16(open) +
                u", which other users can change: it can be written by other users"});
}
#endif

TEST_F(ImageScanTest, AVerbatimDriveAloneIsNoFolderToScan) {
  write_image(dir.host("s/a.img"), v6_header(1, 0, 1));
  const std::u16string device = u"\\\\?\\" + dir.win().substr(0, 2);
  const ScanResult result = scan({device, dir.win("s")});
  EXPECT_EQ(result.errors, std::vector<std::u16string>{device + u": folder is unavailable"});
  EXPECT_EQ(paths(result), std::vector<std::u16string>{dir.win("s\\a.img")});
}

TEST_F(ImageScanTest, TheEntryLimitCountsEveryEntryOfAllRoots) {
  for (int i = 0; i < 3; ++i) {
    fs::create_directories(dir.host("r1/d" + std::to_string(i)));
    fs::create_directories(dir.host("r2/d" + std::to_string(i)));
  }
  EXPECT_FALSE(scan({dir.win("r1"), dir.win("r2")}, false, 6).truncated);
  const ScanResult cut = scan({dir.win("r1"), dir.win("r2"), dir.win("missing")}, false, 5);
  EXPECT_TRUE(cut.truncated);
  EXPECT_TRUE(cut.errors.empty());  // the scan stopped before the third root
}

TEST_F(ImageScanTest, RecursionReachesFourFoldersDown) {
  write_image(dir.host("s/1/2/3/4/deep.img"), v6_header(1, 0, 1));
  write_image(dir.host("s/1/2/3/4/5/deeper.img"), v6_header(2, 0, 1));
  write_image(dir.host("s/top.img"), v6_header(3, 0, 1));
  EXPECT_EQ(
      paths(scan({dir.win("s")}, true)),
      (std::vector<std::u16string>{dir.win("s\\1\\2\\3\\4\\deep.img"), dir.win("s\\top.img")}));
  EXPECT_EQ(paths(scan({dir.win("s")}, false)), std::vector<std::u16string>{dir.win("s\\top.img")});
}

TEST_F(ImageScanTest, FoldersNamedLikeDevicesOrEndingInASpaceAreWalkedThrough) {
  // Windows reads a device name or a trailing space only in a path's last name, so every program
  // enters "con" and "sp "; a folder name's trailing dot it drops, so "dot." is out of reach. The
  // images are written behind "\\?\", which takes every name as written.
  make_host_folder(dir.host("s"));
  uint8_t pool = 1;
  for (const char* name : {"a", "con", "COM1 .txt", "dot.", "sp ", "z"}) {
    make_host_folder(dir.host(std::string("s/") + name));
    DiskImage image(u"\\\\?\\" + dir.win(std::string("s\\") + name + "\\in.img"), true, false);
    image.set_size(kImageSize);
    const MemberHeaderPage page = page_of(v6_header(pool++, 0, 1));
    image.write(0, page.data(), page.size());
    image.write(page.size(), page.data(), page.size());
  }
  const ScanResult result = scan({dir.win("s")}, true);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(paths(result),
            (std::vector<std::u16string>{dir.win("s\\COM1 .txt\\in.img"), dir.win("s\\a\\in.img"),
                                         dir.win("s\\con\\in.img"), dir.win("s\\sp \\in.img"),
                                         dir.win("s\\z\\in.img")}));
  // Behind "\\?\" the folder ending in a dot is a folder like the others.
  const std::u16string literal = u"\\\\?\\" + dir.win("s");
  EXPECT_EQ(scan({literal}, true).images.size(), 6u);
}

// The tests below need what only the Linux stand-in has: host symbolic links (Wine makes none),
// names and path lengths no Windows path can spell, and its machine tree of volumes.
#ifndef _WIN32

TEST_F(ImageScanTest, RecursionFollowsNoFolderLinks) {
  write_image(dir.host("s/1/2/3/4/deep.img"), v6_header(1, 0, 1));
  write_image(dir.host("elsewhere/linked.img"), v6_header(3, 0, 1));
  write_image(dir.host("elsewhere/target.img"), v6_header(4, 0, 1));
  fs::create_directory_symlink(dir.host("elsewhere"), dir.host("s/link"));
  fs::create_symlink(dir.host("elsewhere/target.img"), dir.host("s/file-link.img"));
  EXPECT_EQ(paths(scan({dir.win("s")}, true)),
            (std::vector<std::u16string>{dir.win("s\\1\\2\\3\\4\\deep.img"),
                                         dir.win("s\\file-link.img")}));
  EXPECT_EQ(paths(scan({dir.win("s")}, false)),
            std::vector<std::u16string>{dir.win("s\\file-link.img")});
}

TEST_F(ImageScanTest, AFolderThatCannotBeReadEndsItsRootWithAnErrorLine) {
  // A root whose path is just short enough to be reached, holding a folder whose path is too
  // long to be opened.
  std::string root = dir.host("deep");
  while (root.size() < 3800) root += "/" + std::string(200, 'd');
  fs::create_directories(root);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, std::string(250, 'x').c_str(), 0755), 0);
  ::close(fd);
  const std::u16string root_name = z_path(root);
  const ScanResult result = scan({root_name, dir.win("missing")}, true);
  EXPECT_EQ(result.errors,
            (std::vector<std::u16string>{root_name + u": scan error 206",
                                         dir.win("missing") + u": folder is unavailable"}));
  EXPECT_TRUE(scan({root_name}, false).errors.empty());
}

// A host folder may hold names that differ only in case, which NTFS cannot; in a shared folder
// another user may add one beside the user's own. Each is its own file or folder, and one spelling
// taken must not hide the other, whichever the folder lists first.
TEST_F(ImageScanTest, HostEntriesThatDifferOnlyInCaseAreEachTaken) {
  write_image(dir.host("s/a.img"), v6_header(1, 0, 1));
  write_image(dir.host("s/A.IMG"), v6_header(2, 0, 1));
  write_image(dir.host("S/b.img"), v6_header(3, 0, 1));
  const std::vector<std::u16string> all{dir.win("S\\b.img"), dir.win("s\\A.IMG"),
                                        dir.win("s\\a.img")};
  EXPECT_EQ(paths(scan({dir.win("s"), dir.win("S")})), all);
  EXPECT_EQ(paths(scan({dir.win("s\\a.img"), dir.win("s\\A.IMG"), dir.win("S")})), all);
  // Two spellings of one file are still one.
  EXPECT_EQ(paths(scan({dir.win("S\\b.img"), dir.win("S\\B.IMG")})),
            std::vector<std::u16string>{dir.win("S\\b.img")});
}

TEST_F(ImageScanTest, NamesNoWindowsPathCanSpellAreNotSeen) {
  // Such names exist on the host only; a folder among them must not end the walk of its root.
  for (const char* name : {"a:b", "what?", "x*y", "p|q", "lt<", "gt>", "say\"", "tab\t"}) {
    fs::create_directories(dir.host(std::string("s/") + name));
    write_image(dir.host(std::string("s/") + name + "/inside.img"), v6_header(1, 0, 1));
  }
  write_image(dir.host("s/z/kept.img"), v6_header(2, 0, 1));
  const ScanResult result = scan({dir.win("s")}, true);
  EXPECT_TRUE(result.errors.empty());
  EXPECT_EQ(paths(result), std::vector<std::u16string>{dir.win("s\\z\\kept.img")});
}

#endif  // !_WIN32

TEST_F(ImageScanTest, AnImageInUseWithoutSharingIsPassedOverSilently) {
  write_image(dir.host("s/busy.img"), v6_header(1, 0, 1));
  DiskImage busy(dir.win("s\\busy.img"), false, false);
  const ScanResult result = scan({dir.win("s")});
  EXPECT_TRUE(result.images.empty());
  EXPECT_TRUE(result.errors.empty());
}

// Every case spelling of one name may stand in a folder: a sync tool leaves such twins, and
// anyone who may write in a scanned folder can add them (the Linux stand-in's host folders, a
// case-sensitive folder on Windows). Telling them apart must ask about each once, as for as many
// different names: asking again about every earlier spelling for each new one made such a
// folder look like a hung scan.
TEST_F(ImageScanTest, CaseTwinsCostNoMoreQueriesThanDifferentNames) {
  const std::vector<std::string> spellings = case_spellings("abcdef");
  fs::create_directories(dir.host("names"));
  for (size_t i = 0; i < spellings.size(); ++i) {
    write_host_file(dir.host("names/f" + std::to_string(i)), "x");
  }
  if (!make_case_twins(dir, "twins", spellings)) GTEST_SKIP() << "no host to make case twins on";
  EXPECT_LE(queries_of_scan({dir.win("twins")}), queries_of_scan({dir.win("names")}));
}

#ifndef _WIN32
TEST_F(ImageScanTest, WithoutRootsTheKorvenFolderOfEveryVolumeIsScanned) {
  FakeMachine machine(dir);
  machine.add_gpt_disk("sdb", 8, 16, GptDisk{test_guid(1), 64 << 20, 512, 128, {}});
  machine.add_partition("sdb", "sdb1", 1, 8, 17, 1 << 20, 32 << 20);
  machine.add_mount(8, 17, dir.host("vol"));
  ScanResult empty = scan({});
  EXPECT_TRUE(empty.images.empty() && empty.errors.empty() && !empty.truncated);

  write_image(dir.host("vol/Korven/a.img"), v6_header(1, 0, 1));
  machine.add_mount(8, 17, dir.host("again"));
  fs::create_directories(dir.host("again/Korven"));
  EXPECT_EQ(paths(scan({})), std::vector<std::u16string>{dir.win("vol\\Korven\\a.img")});
}
#endif  // !_WIN32

TEST(DefaultScanRoots, KeepsExistingKorvenFoldersOncePerPlace) {
  TempDir dir;
  fs::create_directories(dir.host("a/Korven"));
  VolumeInfo with_paths;
  with_paths.mount_paths = {dir.win("a") + u"\\", dir.win("A") + u"\\", dir.win("b") + u"\\"};
  VolumeInfo without_paths;
  without_paths.guid_path = u"\\\\?\\Volume{6B6F7276-0000-0000-0000-000800000011}\\";
  EXPECT_EQ(default_scan_roots({with_paths, without_paths}),
            std::vector<std::u16string>{dir.win("a\\Korven")});
}

}  // namespace
}  // namespace korven::test
