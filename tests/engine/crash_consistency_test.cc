// Crash consistency of plain v6 pools: the crash driver runs a fixed script of changes on a
// copy of a freshly formatted two-member pool and is stopped by the fault hooks just before or
// just after one hooked member write or sync. The members must then open (read-only), hold no
// damaged block, and show the namespace and file contents of some prefix of the script: every
// operation that completed before the crash, and the one in flight either whole or not at all
// (a multi-chunk write commits chunk by chunk, so it may also stop at a chunk boundary).
// A pool whose final commit did not reach every member opens read-only; any other pool must
// take one more change.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "engine/error.h"
#include "engine/pool/format_pool.h"
#include "engine/state/pool.h"
#include "tests/drivers/crash_script.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_dir.h"

namespace korven {
namespace {

using crash::Op;
using crash::OpKind;

constexpr uint64_t kMemberSize = 384ull << 20;
constexpr uint64_t kChunk = 4ull << 20;  // the largest piece one write record commits
// Member offsets at and above this are checkpoint slots (below it: headers and the journal).
constexpr uint64_t kCheckpointArea = 0x4002000;
constexpr uint64_t kDataOffset = 0x10000000;

// Image opens take an exclusive lock on the open file, and a child shares this process's open
// files from its spawn until its exec closes them. So no child is spawned (test::run_child holds
// test::spawn_mutex()) while a thread closes a pool and opens its images again.

// Opens the pool read-write. The kernel lets a spawning thread go on once its child's new
// program is mapped, a moment before the child closes the close-on-exec files it shares, so an
// image lock can outlive the spawn by that moment: the open is retried briefly for it.
Pool open_read_write_despite_spawns(const std::vector<std::u16string>& images) {
  for (int attempt = 0;; ++attempt) {
    try {
      return Pool::open_v6(images);
    } catch (const Error& e) {
      const bool locked = e.code == ErrorCode::io &&
                          std::string(e.what()).rfind("cannot open member image: ", 0) == 0;
      if (!locked || attempt == 200) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// Runs the crash driver on `images` with `settings` ("NAME=value") added to this process's
// environment, minus any fault-hook variable of its own. `tag` names the output files.
test::ChildRun run_driver(const test::TempDir& dir, const std::string& tag,
                          const std::string& variant, const std::vector<std::u16string>& images,
                          const std::vector<std::string>& settings) {
  std::vector<std::string> args = {KORVEN_CRASH_DRIVER, variant};
  for (const std::u16string& image : images) args.push_back(utf16_to_utf8(image));
  return test::run_child(args, settings, "KORVEN_TEST_V", dir.host(tag));
}

// Copies a sparse image, keeping its holes.
#ifdef _WIN32
// Windows tells no holes apart from written zeros: every mebibyte that is all zeros is left
// unwritten, a hole of the copy once it is sized.
void copy_sparse(const std::string& from, const std::string& to) {
  std::ifstream in(std::filesystem::path(from), std::ios::binary);
  ASSERT_TRUE(in) << from;
  std::fstream out(std::filesystem::path(to),
                   std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
  ASSERT_TRUE(out) << to;
  std::vector<char> buffer(1 << 20);
  uint64_t offset = 0;
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    const size_t n = static_cast<size_t>(in.gcount());
    if (std::any_of(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; })) {
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
    offset += n;
  }
  out.close();
  std::filesystem::resize_file(std::filesystem::path(to), offset);
}
#else
void copy_sparse(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(in, 0) << from;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0) << to;
  off_t size = ::lseek(in, 0, SEEK_END);
  ASSERT_EQ(::ftruncate(out, size), 0);
  std::vector<char> buffer(1 << 20);
  off_t data = 0;
  while ((data = ::lseek(in, data, SEEK_DATA)) >= 0 && data < size) {
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    while (data < hole) {
      size_t n = static_cast<size_t>(std::min<off_t>(hole - data, buffer.size()));
      ASSERT_EQ(::pread(in, buffer.data(), n, data), static_cast<ssize_t>(n));
      ASSERT_EQ(::pwrite(out, buffer.data(), n, data), static_cast<ssize_t>(n));
      data += static_cast<off_t>(n);
    }
  }
  ::close(in);
  ::close(out);
}
#endif

// What the pool shows: files with their bytes, directories, and the ticker's last write time.
struct Snapshot {
  std::map<std::string, std::vector<uint8_t>> files;
  std::set<std::string> directories;
  uint64_t ticker = 0;  // 0: no filler record applied yet, so not compared
};

bool same(const Snapshot& actual, const Snapshot& expected) {
  return actual.files == expected.files && actual.directories == expected.directories &&
         (expected.ticker == 0 || actual.ticker == expected.ticker);
}

std::string describe(const Snapshot& s) {
  std::ostringstream o;
  for (const auto& d : s.directories) o << d << "/ ";
  for (const auto& [path, bytes] : s.files) o << path << "(" << bytes.size() << ") ";
  o << "ticker " << s.ticker;
  return o.str();
}

// Applies `op` to the model; a write stops after `write_limit` of its bytes.
void apply(Snapshot& s, const Op& op, uint64_t write_limit = UINT64_MAX) {
  switch (op.kind) {
    case OpKind::make_directory:
      s.directories.insert(op.path);
      break;
    case OpKind::create:
      s.files[op.path];
      break;
    case OpKind::write: {
      std::vector<uint8_t>& file = s.files[op.path];
      uint64_t n = std::min(op.length, write_limit);
      if (file.size() < op.offset + n) file.resize(op.offset + n);
      for (uint64_t i = 0; i < n; ++i) file[op.offset + i] = crash::pattern_byte(op.seed, i);
      break;
    }
    case OpKind::truncate:
      s.files[op.path].resize(op.offset);
      break;
    case OpKind::rename: {
      auto node = s.files.extract(op.path);
      node.key() = op.target;
      s.files.insert(std::move(node));
      break;
    }
    case OpKind::remove:
      s.files.erase(op.path);
      s.directories.erase(op.path);
      break;
    case OpKind::touch:
      s.ticker = op.offset;
      break;
  }
}

// The states a crash may leave when `done` operations had completed: all of them, plus the
// next one whole or, for a multi-chunk write, cut at any chunk boundary.
std::vector<Snapshot> allowed_states(const std::vector<Op>& ops, size_t done) {
  Snapshot base;
  for (size_t i = 0; i < done && i < ops.size(); ++i) apply(base, ops[i]);
  std::vector<Snapshot> states = {base};
  if (done < ops.size()) {
    const Op& next = ops[done];
    if (next.kind == OpKind::write) {
      for (uint64_t cut = kChunk; cut < next.length; cut += kChunk) {
        states.push_back(base);
        apply(states.back(), next, cut);
      }
    }
    states.push_back(base);
    apply(states.back(), next);
  }
  return states;
}

Snapshot read_pool(const Pool& pool) {
  Snapshot s;
  for (const DirectoryEntry& e : pool.list_entries()) {
    if (e.metadata.kind == kKindDirectory) {
      s.directories.insert(e.path);
      continue;
    }
    std::vector<uint8_t>& bytes = s.files[e.path];
    bytes.resize(e.metadata.size);
    if (!bytes.empty()) {
      EXPECT_EQ(pool.read_file(e.path, 0, bytes), bytes.size()) << e.path;
    }
    if (e.path == crash::kTicker && e.metadata.last_write_time < 1000000) {
      s.ticker = e.metadata.last_write_time;
    }
  }
  return s;
}

// The last "done <n> <m>" line of the driver's output: n operations finished.
size_t operations_done(const std::string& out) {
  size_t done = 0;
  std::istringstream in(out);
  std::string word;
  unsigned long long n = 0, m = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (std::sscanf(line.c_str(), "done %llu %llu", &n, &m) == 2) done = n;
  }
  return done;
}

// Hooked events of one full run: the trace lines, and after which event each operation ended.
struct EventMap {
  std::vector<std::pair<std::string, uint64_t>> events;  // kind and offset, event n at [n - 1]
  std::vector<uint64_t> op_end;                          // events done after operation i + 1
};

EventMap parse_full_run(const test::ChildRun& run) {
  EventMap map;
  std::istringstream err(run.err);
  std::string line;
  while (std::getline(err, line)) {
    unsigned long long n = 0, offset = 0, length = 0;
    char kind[16] = {};
    if (std::sscanf(line.c_str(), "KORVEN_V4_IO %llu %15s %llu %llu", &n, kind, &offset, &length) ==
        4) {
      EXPECT_EQ(n, map.events.size() + 1);
      map.events.emplace_back(kind, offset);
    }
  }
  std::istringstream out(run.out);
  while (std::getline(out, line)) {
    unsigned long long n = 0, m = 0;
    if (std::sscanf(line.c_str(), "done %llu %llu", &n, &m) == 2) map.op_end.push_back(m);
  }
  return map;
}

struct CrashPoint {
  uint64_t event;
  bool after;
};

struct Outcome {
  bool diverged = false;
  bool chunk_cut = false;  // a multi-chunk write stopped between its chunks
};

class CrashConsistencyTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int m = 0; m < 2; ++m) fresh_.push_back(dir_.win("fresh" + std::to_string(m) + ".img"));
    format_v6(fresh_, kMemberSize);
  }

  // Copies the fresh pool's images to new names starting with `tag` and returns their paths.
  std::vector<std::u16string> copy_fresh(const std::string& tag) {
    std::vector<std::u16string> images;
    for (int m = 0; m < 2; ++m) {
      std::string name = tag + "-" + std::to_string(m) + ".img";
      copy_sparse(dir_.host("fresh" + std::to_string(m) + ".img"), dir_.host(name));
      images.push_back(dir_.win(name));
    }
    return images;
  }

  void remove_copy(const std::string& tag) {
    for (int m = 0; m < 2; ++m) {
      std::error_code ignored;
      std::filesystem::remove(dir_.host(tag + "-" + std::to_string(m) + ".img"), ignored);
    }
  }

  // Runs the driver on a copy of the fresh pool with the crash point and checks the members.
  void check_crash_point(const std::string& variant, const std::vector<std::string>& settings,
                         const std::vector<Op>& ops, CrashPoint point, Outcome& outcome) {
    std::string tag =
        variant + (point.after ? "-after-" : "-before-") + std::to_string(point.event);
    SCOPED_TRACE(tag);
    std::vector<std::u16string> images = copy_fresh(tag);
    std::vector<std::string> env = settings;
    env.push_back(std::string("KORVEN_TEST_V4_CRASH_AT=") + (point.after ? "after:" : "before:") +
                  std::to_string(point.event));
    test::ChildRun run = run_driver(dir_, tag, variant, images, env);
    EXPECT_EQ(run.exit_code, 86) << run.err;
    size_t done = operations_done(run.out);
    check_members(ops, done, images, outcome);
    remove_copy(tag);
  }

  void check_members(const std::vector<Op>& ops, size_t done,
                     const std::vector<std::u16string>& images, Outcome& outcome) {
    SCOPED_TRACE("operations done: " + std::to_string(done));
    std::vector<Snapshot> allowed = allowed_states(ops, done);
    std::unique_lock spawn_lock(test::spawn_mutex(), std::defer_lock);
    try {
      Pool pool = Pool::open_v6_read_only(images);
      spawn_lock.lock();  // held until the read-write open below has the images
      outcome.diverged = pool.has_incomplete_final_commit();
      if (!outcome.diverged) {
        EXPECT_EQ(pool.scrub(), 0u);
      }
      Snapshot actual = read_pool(pool);
      auto match = std::find_if(allowed.begin(), allowed.end(),
                                [&](const Snapshot& s) { return same(actual, s); });
      EXPECT_NE(match, allowed.end())
          << "pool shows " << describe(actual) << "\nexpected " << describe(allowed.front())
          << "\nor " << describe(allowed.back());
      outcome.chunk_cut =
          match != allowed.end() && match != allowed.begin() && match + 1 != allowed.end();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "read-only open failed: " << e.what();
      return;
    }
    if (outcome.diverged) return;
    try {
      Pool pool = open_read_write_despite_spawns(images);
      spawn_lock.unlock();
      std::vector<uint8_t> data = crash::pattern(99, 10000);
      pool.create_file("after-crash");
      EXPECT_EQ(pool.write_file("after-crash", 0, data), data.size());
      std::vector<uint8_t> back(data.size());
      EXPECT_EQ(pool.read_file("after-crash", 0, back), back.size());
      EXPECT_EQ(back, data);
      EXPECT_EQ(pool.scrub(), 0u);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "change after the crash failed: " << e.what();
    }
  }

  // Runs every crash point, a few at a time (each on its own copy of the pool). Under Wine a
  // point costs a program start and image copies through the emulated system: the Windows
  // build takes every kWindowsStride-th point, spread over the whole run, and the Linux build
  // sweeps them all.
  void sweep(const std::string& variant, const std::vector<std::string>& settings,
             const std::vector<Op>& ops, const std::vector<CrashPoint>& all_points) {
#ifdef _WIN32
    constexpr size_t kWindowsStride = 8;
    std::vector<CrashPoint> points;
    for (size_t i = 0; i < all_points.size(); i += kWindowsStride) points.push_back(all_points[i]);
#else
    const std::vector<CrashPoint>& points = all_points;
#endif
    std::atomic<size_t> next{0};
    std::mutex tally_mutex;
    size_t diverged = 0, cut = 0;
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (size_t i = next++; i < points.size(); i = next++) {
          Outcome outcome;
          check_crash_point(variant, settings, ops, points[i], outcome);
          std::lock_guard lock(tally_mutex);
          diverged += outcome.diverged;
          cut += outcome.chunk_cut;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::printf(
        "%s: %zu crash points, %zu left a diverged pool, %zu stopped a write between "
        "chunks\n",
        variant.c_str(), points.size(), diverged, cut);
  }

  test::TempDir dir_;
  std::vector<std::u16string> fresh_;
};

// Both crash points of every event in [first, last].
void add_events(std::vector<CrashPoint>& points, uint64_t first, uint64_t last) {
  for (uint64_t e = first; e <= last; ++e) {
    points.push_back({e, false});
    points.push_back({e, true});
  }
}

// Crash points over [first, last] for runs that are dear: after:N leaves the members exactly
// as before:N+1 does, so the range needs only before:first and after every event.
void add_events_once(std::vector<CrashPoint>& points, uint64_t first, uint64_t last) {
  points.push_back({first, false});
  for (uint64_t e = first; e <= last; ++e) points.push_back({e, true});
}

// Short script with a checkpoint after every write record: every event of the run, which
// covers whole commits, whole checkpoints, and commits into a journal half that held records
// of its earlier use.
TEST_F(CrashConsistencyTest, EveryEventWithCheckpointsAfterWrites) {
  const std::vector<std::string> settings = {"KORVEN_TEST_V6_CHECKPOINT_AFTER_WRITE=1"};
  std::vector<std::string> traced = settings;
  traced.push_back("KORVEN_TEST_V4_TRACE_IO=1");
  test::ChildRun full = run_driver(dir_, "full", "short", copy_fresh("full"), traced);
  ASSERT_EQ(full.exit_code, 0) << full.err;
  std::vector<Op> ops = crash::script(false);
  EventMap map = parse_full_run(full);
  ASSERT_EQ(map.op_end.size(), ops.size());
  ASSERT_EQ(map.op_end.back(), map.events.size());
  std::vector<CrashPoint> points;
  add_events(points, 1, map.events.size());
  sweep("short", settings, ops, points);
}

// Long script: the filler records fill the first journal half, so a commit takes a
// checkpoint on its own. Every event of the operation whose commit checkpoints, every fifth
// event of the first part, and a few points in the filler and the last part (each of those
// runs first writes the whole filler, at two durable flushes per record).
TEST_F(CrashConsistencyTest, JournalFullCheckpoint) {
  test::ChildRun full =
      run_driver(dir_, "full", "long", copy_fresh("full"), {"KORVEN_TEST_V4_TRACE_IO=1"});
  remove_copy("full");
  ASSERT_EQ(full.exit_code, 0) << full.err;
  std::vector<Op> ops = crash::script(true);
  EventMap map = parse_full_run(full);
  ASSERT_EQ(map.op_end.size(), ops.size());
  ASSERT_EQ(map.op_end.back(), map.events.size());

  // The operations whose events write a checkpoint slot.
  std::vector<size_t> checkpointing;
  for (size_t op = 0; op < ops.size(); ++op) {
    uint64_t first = op == 0 ? 1 : map.op_end[op - 1] + 1;
    for (uint64_t e = first; e <= map.op_end[op]; ++e) {
      const auto& [kind, offset] = map.events[e - 1];
      if (kind == "write" && offset >= kCheckpointArea && offset < kDataOffset) {
        checkpointing.push_back(op);
        break;
      }
    }
  }
  const size_t first_filler = ops.size() - crash::kFillerRecords - 5;  // 5 operations follow it
  ASSERT_EQ(checkpointing.size(), 1u);
  ASSERT_GT(checkpointing[0], first_filler);

  std::vector<CrashPoint> points;
  size_t op = checkpointing[0];
  add_events_once(points, map.op_end[op - 1] + 1, map.op_end[op]);
  for (uint64_t e = 1; e <= map.op_end[first_filler - 1]; e += 5) add_events(points, e, e);
  uint64_t filler_end = map.op_end[ops.size() - 6];
  for (int k = 1; k <= 2; ++k) {
    uint64_t e = map.op_end[first_filler - 1] + (filler_end - map.op_end[first_filler - 1]) * k / 3;
    points.push_back({e, true});
  }
  for (int k = 1; k <= 5; ++k) {
    points.push_back({filler_end + (map.events.size() - filler_end) * k / 5, k % 2 == 0});
  }
  sweep("long", {}, ops, points);
}

}  // namespace
}  // namespace korven
