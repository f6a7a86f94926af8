// Chains of power cuts at the pool level. A script runs as sessions (an open, then changes);
// in each session the power may go at any member write, after any leading sectors of it, on
// that member alone or on every member's copy of the same write. Every state reached is opened
// again: it must open, show the contents before or after the change that was in flight, keep
// every change that returned or was shown, and take a new change that survives a reopen.
//
// The sweeps take minutes even optimised (the two-member v6 kinds up to ten), so they run only
// when KORVEN_POWER_CUT_SWEEP is set: to "all", or to the start of a kind's name ("v6 plain 2",
// "v4"). scripts/power-cut-sweep.sh runs them from the release build, a process per script and
// kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "engine/journal/journal_ops.h"
#include "engine/layout/journal_format.h"
#include "engine/member/pool_member.h"
#include "engine/state/pool.h"
#include "engine/state/pool_state.h"
#include "tests/support/engine/memory_members.h"
#include "tests/support/engine/memory_pool.h"

namespace korven {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr uint64_t kSector = 512;

using test::Contents;

// One member write that reached a device in a session, with the bytes it replaced.
struct LoggedWrite {
  size_t member;
  uint64_t offset;
  uint64_t length;
  std::vector<uint8_t> replaced;
};

// Where the power goes in a session: at write `cut_at` (counted over every member), after
// `stored` of its sectors; nothing reaches any member after that.
struct Power {
  int64_t cut_at = -1;
  uint64_t stored = 0;
  int64_t count = 0;
  bool off = false;
  std::vector<LoggedWrite> log;
  // Every page (member, offset) a write reached since the base, over all sessions and final
  // opens alike, so that a restore puts back each page any earlier run changed.
  std::set<std::pair<size_t, uint64_t>> reached;

  void arm(int64_t at, uint64_t sectors) {
    std::set<std::pair<size_t, uint64_t>> kept = std::move(reached);
    *this = Power();
    reached = std::move(kept);
    cut_at = at;
    stored = sectors;
  }
};

class CutDevice : public MemberDevice {
 public:
  CutDevice(std::unique_ptr<MemberDevice> inner, std::shared_ptr<test::MemoryDisk> disk,
            size_t member, Power& power)
      : inner_(std::move(inner)), disk_(std::move(disk)), member_(member), power_(power) {}

  uint64_t size() override { return inner_->size(); }
  void read(uint64_t offset, void* buffer, uint64_t length) override {
    if (power_.off) throw Error("member image read failed", ErrorCode::io);
    inner_->read(offset, buffer, length);
  }
  void write(uint64_t offset, const void* data, uint64_t length) override {
    if (power_.off) throw Error("member image write failed", ErrorCode::io);
    power_.log.push_back({member_, offset, length, disk_->peek(offset, length)});
    for (uint64_t at = offset / kBlock * kBlock; at < offset + length; at += kBlock) {
      power_.reached.insert({member_, at});
    }
    if (power_.count++ == power_.cut_at) {
      if (power_.stored != 0)
        inner_->write(offset, data, std::min(power_.stored * kSector, length));
      power_.off = true;
      throw Error("member image write failed", ErrorCode::io);
    }
    inner_->write(offset, data, length);
  }
  void flush_durable() override {
    if (power_.off) throw Error("member image durable flush failed", ErrorCode::io);
    inner_->flush_durable();
  }

 private:
  std::unique_ptr<MemberDevice> inner_;
  std::shared_ptr<test::MemoryDisk> disk_;
  size_t member_;
  Power& power_;
};

struct Kind {
  const FormatLayout* layout;
  bool encrypted;
  size_t members;
};

std::string kind_name(const Kind& k) {
  return "v" + std::to_string(k.layout->version) + (k.encrypted ? " encrypted" : " plain") + " " +
         std::to_string(k.members) + " member(s)";
}

// Memory members formatted as MemoryMembers leaves them, with snapshots of every disk.
class World {
 public:
  explicit World(const Kind& kind)
      : spec_{kind.layout, kind.members, kind.layout->version == 4 ? 512 * kMiB : 384 * kMiB,
              kind.encrypted},
        disks_(test::make_pool_disks(spec_)) {
    test::format_memory_members(spec_, disks_);
  }

  Pool open() {
    auto s = test::assemble_memory_pool(
        spec_, disks_, [this](size_t index, std::unique_ptr<MemberDevice> inner) {
          return std::make_unique<CutDevice>(std::move(inner), disks_[index], index, power);
        });
    state = s.get();
    s->recover_from_members();
    return Pool(std::move(s));
  }

  // A state as the pages that differ from the base, the disks right after a script's setup;
  // the base is kept once, so a state costs only the pages its cuts changed.
  using Page = std::pair<size_t, uint64_t>;  // member, page offset
  using Snapshot = std::map<Page, std::vector<uint8_t>>;

  void set_base() {
    base_.clear();
    for (const auto& disk : disks_) base_.push_back(*disk);
    power = Power();
  }
  // The state now, from the state `parent` the last session started from.
  Snapshot snapshot(const Snapshot& parent) {
    Snapshot out = parent;
    for (const Page& page : pages_written()) {
      std::vector<uint8_t> now = disks_[page.first]->peek(page.second, kBlock);
      if (now == base_[page.first].peek(page.second, kBlock)) {
        out.erase(page);
      } else {
        out[page] = std::move(now);
      }
    }
    return out;
  }
  void restore(const Snapshot& state) {
    power.log.clear();
    for (const Page& page : power.reached) {
      const auto found = state.find(page);
      const std::vector<uint8_t> bytes =
          found != state.end() ? found->second : base_[page.first].peek(page.second, kBlock);
      disks_[page.first]->poke(page.second, bytes.data(), bytes.size());
    }
  }
  static uint64_t hash(const Snapshot& state) {
    uint64_t h = 14695981039346656037ull;
    for (const auto& [page, bytes] : state) {
      h = (h ^ page.first ^ (page.second << 8)) * 1099511628211ull;
      for (size_t i = 0; i < bytes.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = (h ^ word) * 1099511628211ull;
      }
    }
    return h;
  }
  void poke(size_t m, uint64_t offset, const std::vector<uint8_t>& bytes) {
    disks_[m]->poke(offset, bytes.data(), bytes.size());
  }

  Power power;
  PoolState* state = nullptr;

 private:
  test::MemoryPoolSpec spec_;
  std::vector<std::shared_ptr<test::MemoryDisk>> disks_;
  std::vector<test::MemoryDisk> base_;

  // The pages the writes logged since the last restore reached.
  std::set<Page> pages_written() const {
    std::set<Page> pages;
    for (const LoggedWrite& w : power.log) {
      for (uint64_t at = w.offset / kBlock * kBlock; at < w.offset + w.length; at += kBlock) {
        pages.insert({w.member, at});
      }
    }
    return pages;
  }
};

struct Op {
  std::string name;
  std::function<void(Pool&, PoolState&)> run;
};

struct Scenario {
  std::string name;
  Kind kind;
  std::function<void(Pool&, PoolState&)> setup;  // runs uncut on a fresh pool
  std::vector<std::vector<Op>> sessions;         // each: an open, then these ops
};

std::string serialize(const Contents& c) {
  std::string out;
  for (const auto& [path, bytes] : c) {
    out += path + "=" + std::to_string(bytes.size()) + ":";
    out.append(bytes.begin(), bytes.end());
    out += ";";
  }
  return out;
}

// A state reached by a chain of sessions, with what an open may show there.
struct Node {
  World::Snapshot disks;
  uint64_t disk_hash = 0;
  Contents acked;                    // the last contents shown or returned
  std::optional<Contents> pending;   // the contents after the change the power cut
  std::vector<std::string> history;  // serialized contents acked earlier along the path
  std::string path;
};

struct Failure {
  std::string kind;  // "refused", "wrong content", "lost acknowledged change", "not writable"
  std::string detail;
  std::string path;
};

struct Tally {
  uint64_t session_runs = 0;
  uint64_t verified_opens = 0;
  uint64_t final_states = 0;
  uint64_t read_only_opens = 0;              // diverged: the last commit reached only some members
  std::map<std::string, uint64_t> counts;    // by failure kind
  std::map<std::string, Failure> first_of;   // by kind + detail
  std::map<std::string, uint64_t> count_of;  // by kind + detail
  std::string read_only_example;

  void fail(const Failure& f) {
    ++counts[f.kind];
    const std::string key = f.kind + ": " + f.detail;
    if (count_of[key]++ == 0) first_of[key] = f;
  }
};

std::string describe_cut(const Power& p, int64_t at, uint64_t stored, bool mirrored) {
  if (at < 0) return "uncut";
  const LoggedWrite& w = p.log[static_cast<size_t>(at)];
  return "write #" + std::to_string(at) + " (member " + std::to_string(w.member) + " at " +
         std::to_string(w.offset) + "+" + std::to_string(w.length) + ") cut after " +
         std::to_string(stored) + " sector(s)" + (mirrored ? " on every member" : "");
}

// Checks what an open shows against `node`; returns a failure or nothing.
std::optional<Failure> check_shown(const Contents& shown, const Node& node) {
  if (shown == node.acked || (node.pending && shown == *node.pending)) return std::nullopt;
  const std::string s = serialize(shown);
  for (const std::string& earlier : node.history) {
    if (s == earlier) return Failure{"lost acknowledged change", "shows an earlier state", ""};
  }
  return Failure{"wrong content", "shows a state never reached", ""};
}

class Sweep {
 public:
  Sweep(const Scenario& sc, Tally& tally) : sc_(sc), tally_(tally), world_(sc.kind) {}

  void run() {
    Node start;
    {
      Pool pool = world_.open();
      sc_.setup(pool, *world_.state);
      start.acked = test::contents(pool);
    }
    world_.set_base();
    start.path = sc_.name + " [" + kind_name(sc_.kind) + "]";
    seen_.assign(sc_.sessions.size(), {});
    visit(start, 0);
  }

 private:
  // Runs one session from `node` with the power armed as given. Returns the node it leaves, or
  // nothing when it failed (recorded) or ended read-only.
  std::optional<Node> run_session(const Node& node, const std::vector<Op>& ops, size_t level,
                                  int64_t at, uint64_t stored, bool mirrored,
                                  const std::vector<Contents>* reference,
                                  std::vector<Contents>* record) {
    ++tally_.session_runs;
    world_.restore(node.disks);
    world_.power.arm(at, stored);
    Node out;
    out.path = node.path + "\n  session " + std::to_string(level + 1) + ": ";
    out.history = node.history;
    out.acked = node.acked;
    out.pending = node.pending;
    std::string cut_text;
    try {
      Pool pool = world_.open();
      ++tally_.verified_opens;
      const Contents shown = test::contents(pool);
      if (auto f = check_shown(shown, node)) {
        f->path = out.path + "open after: " + node.path;
        tally_.fail(*f);
        return std::nullopt;
      }
      if (!world_.state->writable) {
        // Read-only is right only where the last commit reached some members and not others.
        if (!pool.has_incomplete_final_commit()) {
          tally_.fail({"not writable", "read-only without a diverged journal", out.path});
          return std::nullopt;
        }
        ++tally_.read_only_opens;
        if (tally_.read_only_example.empty()) {
          tally_.read_only_example =
              node.path +
              (pool.has_incomplete_final_commit() ? " (journal diverged)" : " (not diverged)");
        }
        return std::nullopt;
      }
      if (shown != out.acked) out.history.push_back(serialize(out.acked));
      out.acked = shown;
      out.pending.reset();
      for (size_t i = 0; i < ops.size(); ++i) {
        try {
          ops[i].run(pool, *world_.state);
        } catch (const Error& e) {
          if (!world_.power.off) {
            tally_.fail({"op failed without a cut", ops[i].name + ": " + e.what(), out.path});
            return std::nullopt;
          }
          if (reference != nullptr && (*reference)[i] != out.acked) {
            out.pending = (*reference)[i];
          }
          cut_text = "during " + ops[i].name;
          break;
        }
        const Contents after = test::contents(pool);
        if (record != nullptr) record->push_back(after);
        if (after != out.acked) out.history.push_back(serialize(out.acked));
        out.acked = after;
      }
      if (!world_.power.off) cut_text = "ops done";
    } catch (const Error& e) {
      if (!world_.power.off) {
        tally_.fail({"refused", e.what(), out.path + "open after: " + node.path});
        return std::nullopt;
      }
      cut_text = "during the open";
    }
    if (mirrored && world_.power.off) mirror_cut(at, stored);
    out.path += describe_cut(world_.power, at, stored, mirrored) + " (" + cut_text + ")";
    out.disks = world_.snapshot(node.disks);
    out.disk_hash = World::hash(out.disks);
    return out;
  }

  // The cut write's copies on the other members, written earlier in the session at the same
  // place, keep only the same leading sectors.
  void mirror_cut(int64_t at, uint64_t stored) {
    const LoggedWrite cut = world_.power.log[static_cast<size_t>(at)];
    std::set<size_t> done{cut.member};
    for (int64_t i = at - 1; i >= 0; --i) {
      const LoggedWrite& w = world_.power.log[static_cast<size_t>(i)];
      if (w.offset != cut.offset || w.length != cut.length || done.count(w.member) != 0) continue;
      done.insert(w.member);
      world_.poke(w.member, w.offset + stored * kSector,
                  std::vector<uint8_t>(w.replaced.begin() + stored * kSector, w.replaced.end()));
    }
  }

  bool has_copy_before(int64_t at) const {
    const LoggedWrite& cut = world_.power.log[static_cast<size_t>(at)];
    for (int64_t i = 0; i < at; ++i) {
      const LoggedWrite& w = world_.power.log[static_cast<size_t>(i)];
      if (w.offset == cut.offset && w.length == cut.length && w.member != cut.member) return true;
    }
    return false;
  }

  // Depth first, so that only the states along one chain are held at a time; a state reached
  // again at the same session (same bytes, same contents allowed) is not explored again.
  void visit(const Node& node, size_t level) {
    if (level == sc_.sessions.size()) {
      finish(node);
    } else {
      expand(node, sc_.sessions[level], level);
    }
  }

  void expand(const Node& node, const std::vector<Op>& ops, size_t level) {
    std::vector<Contents> reference;
    const std::optional<Node> uncut =
        run_session(node, ops, level, -1, 0, false, nullptr, &reference);
    if (!uncut) return;
    const std::vector<LoggedWrite> log = world_.power.log;  // the writes a cut may hit
    add(*uncut, level);
    for (size_t w = 0; w < log.size(); ++w) {
      world_.power.log = log;
      const bool copies = has_copy_before(static_cast<int64_t>(w));
      const uint64_t sectors = log[w].length / kSector;
      std::vector<uint64_t> stores;
      for (uint64_t s = 0; s < sectors; ++s) {
        if (sectors <= 16 || s <= 8 || s == sectors / 2 || s == sectors - 1) stores.push_back(s);
      }
      for (const uint64_t s : stores) {
        for (const bool mirrored : {false, true}) {
          if (mirrored && (!copies || s == 0)) continue;
          const std::optional<Node> cut = run_session(node, ops, level, static_cast<int64_t>(w), s,
                                                      mirrored, &reference, nullptr);
          if (cut) add(*cut, level);
        }
      }
    }
  }

  void add(const Node& n, size_t level) {
    const std::string key = std::to_string(n.disk_hash) + "|" + serialize(n.acked) + "|" +
                            (n.pending ? serialize(*n.pending) : "-");
    if (seen_[level].insert(std::hash<std::string>{}(key)).second) visit(n, level + 1);
  }

  void finish(const Node& node) {
    ++tally_.final_states;
    world_.restore(node.disks);
    world_.power.arm(-1, 0);
    const std::string where = node.path + "\n  final open";
    try {
      Contents shown;
      {
        Pool pool = world_.open();
        ++tally_.verified_opens;
        shown = test::contents(pool);
        if (auto f = check_shown(shown, node)) {
          f->path = where;
          tally_.fail(*f);
          return;
        }
        if (!world_.state->writable) {
          if (!pool.has_incomplete_final_commit()) {
            tally_.fail({"not writable", "read-only without a diverged journal", where});
            return;
          }
          ++tally_.read_only_opens;
          if (tally_.read_only_example.empty()) tally_.read_only_example = where;
          return;
        }
        pool.create_file("later");
      }
      Pool again = world_.open();
      Contents after = test::contents(again);
      if (after.erase("later") != 1) {
        tally_.fail({"lost acknowledged change", "a change after the last open is gone", where});
      } else if (after != shown) {
        tally_.fail({"wrong content", "a reopen shows other contents", where});
      } else if (!world_.state->writable) {
        tally_.fail({"not writable", "read-only after a clean reopen", where});
      }
    } catch (const Error& e) {
      tally_.fail({"refused", e.what(), where});
    }
  }

  const Scenario& sc_;
  Tally& tally_;
  World world_;
  std::vector<std::set<size_t>> seen_;  // hashed keys of the states reached, by session
};

// ---- The scripts ----

bool exists(const Pool& pool, const std::string& path) {
  try {
    pool.stat(path);
    return true;
  } catch (const Error&) {
    return false;
  }
}

// A rename whose record spans `sectors` sectors, back and forth between two prepared paths.
struct Swing {
  std::string a;
  std::string b;
};

Swing prepare_swing(Pool& pool, const FormatLayout& layout, uint64_t sectors, char tag) {
  if (layout.version == 6) {
    const std::pair<std::string, std::string> names = test::rename_spanning(sectors);
    // Distinct trees per tag, the same lengths.
    std::string a = names.first;
    std::string b = names.second;
    a[0] = tag;
    b[0] = static_cast<char>(tag + 1);
    test::prepare_rename(pool, a, b);
    return {a, b};
  }
  // Flat names: a create record is one sector, a rename of two long names two.
  const size_t length = sectors == 1 ? 20 : 250;
  const std::string a(length, tag);
  const std::string b(length, static_cast<char>(tag + 1));
  pool.create_file(a);
  return {a, b};
}

Op swing_op(const Swing& s, const std::string& name) {
  return {name, [s](Pool& pool, PoolState&) {
            if (exists(pool, s.a)) {
              pool.rename(s.a, s.b, false);
            } else {
              pool.rename(s.b, s.a, false);
            }
          }};
}

Op checkpoint_op() {
  return {"checkpoint", [](Pool&, PoolState& s) { s.take_checkpoint(); }};
}

Op create_op(const std::string& path) {
  return {"create " + path.substr(0, 8), [path](Pool& pool, PoolState&) {
            if (exists(pool, path)) {
              pool.remove(path);
            } else {
              pool.create_file(path);
            }
          }};
}

using test::Place;

std::vector<Kind> all_kinds() {
  return {Kind{&layout_v4, false, 1}, Kind{&layout_v4, false, 2}, Kind{&layout_v5, false, 1},
          Kind{&layout_v5, false, 2}, Kind{&layout_v6, false, 1}, Kind{&layout_v6, true, 1},
          Kind{&layout_v6, false, 2}, Kind{&layout_v6, true, 2}};
}

void report(const Tally& t, const std::string& title) {
  uint64_t failures = 0;
  for (const auto& [kind, n] : t.counts) failures += n;
  std::printf("== %s: %llu session runs, %llu opens checked, %llu end states, %llu read-only\n",
              title.c_str(), static_cast<unsigned long long>(t.session_runs),
              static_cast<unsigned long long>(t.verified_opens),
              static_cast<unsigned long long>(t.final_states),
              static_cast<unsigned long long>(t.read_only_opens));
  for (const auto& [kind, n] : t.counts) {
    std::printf("   %s: %llu\n", kind.c_str(), static_cast<unsigned long long>(n));
  }
  for (const auto& [key, f] : t.first_of) {
    std::printf("-- %s (x%llu)\n   first: %s\n", key.c_str(),
                static_cast<unsigned long long>(t.count_of.at(key)), f.path.c_str());
  }
  if (!t.read_only_example.empty()) {
    std::printf("-- read-only example: %s\n", t.read_only_example.c_str());
  }
  std::fflush(stdout);
  EXPECT_EQ(failures, 0u);
}

const char* kSweepVariable = "KORVEN_POWER_CUT_SWEEP";

bool wanted(const Kind& k) {
  const std::string only = std::getenv(kSweepVariable);
  return only == "all" || kind_name(k).rfind(only, 0) == 0;
}

class PowerCutSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kSweepVariable) == nullptr) {
      GTEST_SKIP() << kSweepVariable << " is not set (scripts/power-cut-sweep.sh runs the sweeps)";
    }
    // A value that names no kind would pass without sweeping anything.
    bool any = false;
    for (const Kind& kind : all_kinds()) any = any || wanted(kind);
    if (!any) FAIL() << kSweepVariable << " names no pool kind: " << std::getenv(kSweepVariable);
  }
};

// The changes a script makes: R is in flight first, N comes after it.
struct Swings {
  Swing r;
  Swing n;
};
using Script = std::function<std::vector<std::vector<Op>>(const Swings&)>;

Op change_r(const Swings& w) {
  return {"change R", [&w](Pool& p, PoolState& s) { swing_op(w.r, "R").run(p, s); }};
}
Op change_n(const Swings& w) {
  return {"change N", [&w](Pool& p, PoolState& s) { swing_op(w.n, "N").run(p, s); }};
}

// Runs `script` for every kind, each place and each length of R (2 sectors and the longest a
// version writes), from a journal brought to the place, or with `blocks_left` blocks left in
// the half when that is not 0.
void sweep(const std::string& title, const std::vector<Place>& places, uint64_t blocks_left,
           const Script& script) {
  Tally tally;
  for (const Kind& kind : all_kinds()) {
    if (!wanted(kind)) continue;
    const FormatLayout& layout = *kind.layout;
    const uint64_t longest = layout.version == 6 ? 5 : 2;
    for (const Place place : places) {
      for (const uint64_t sectors : std::set<uint64_t>{2, longest}) {
        Swings swings;
        Scenario sc{
            title + ", " + test::place_name(place) + ", R of " + std::to_string(sectors) +
                " sectors" +
                (blocks_left != 0 ? ", " + std::to_string(blocks_left) + " blocks left" : ""),
            kind,
            [&](Pool& pool, PoolState& s) {
              if (test::place_is_reused(place)) test::commit_earlier_use(pool, layout);
              swings.r = prepare_swing(pool, layout, sectors, 'a');
              swings.n = prepare_swing(pool, layout, longest, 'k');
              test::bring_journal_to(place, s, pool);
              const uint64_t end = journal_half_start(s.journal_half) + kJournalHalfSize;
              while (blocks_left != 0 && s.journal_position + blocks_left * kBlock < end) {
                create_op("f").run(pool, s);
              }
            },
            script(swings)};
        Sweep(sc, tally).run();
      }
    }
  }
  report(tally, title);
}

const std::vector<Place> kEveryPlace = {Place::fresh_half_start, Place::reused_half_start,
                                        Place::behind_records, Place::behind_records_reused};

// A record cut, the open's zero write cut twice, then the first change after that open cut.
TEST_F(PowerCutSweep, ThirdCutAfterTwoCutZeroWrites) {
  sweep("third cut", kEveryPlace, 0, [](const Swings& w) {
    return std::vector<std::vector<Op>>{{change_r(w)}, {}, {}, {change_n(w)}};
  });
}

// A record cut, then an open that checkpoints (the half switch with torn state behind), each
// write of either cut; then a change in the new half, cut too.
TEST_F(PowerCutSweep, CheckpointAfterATornWrite) {
  sweep("checkpoint after torn", kEveryPlace, 0, [](const Swings& w) {
    return std::vector<std::vector<Op>>{{change_r(w)}, {checkpoint_op()}, {change_n(w)}};
  });
}

// A checkpoint cut at every write (the stale slot left behind), an open whose slot wipe and
// zero write are cut, then a change, cut.
TEST_F(PowerCutSweep, CutCheckpointThenCutOpen) {
  sweep("cut checkpoint", {Place::behind_records, Place::behind_records_reused}, 0,
        [](const Swings& w) {
          return std::vector<std::vector<Op>>{{checkpoint_op()}, {}, {change_r(w)}};
        });
}

// The half nearly full: the record in flight goes into the last block a record may take, or the
// change after it has to switch halves inside its commit.
TEST_F(PowerCutSweep, HalfNearlyFull) {
  for (const uint64_t left : {uint64_t{3}, uint64_t{2}}) {
    sweep("half nearly full", {Place::behind_records}, left, [](const Swings& w) {
      return std::vector<std::vector<Op>>{{change_r(w)}, {}, {change_n(w)}};
    });
  }
}

}  // namespace
}  // namespace korven
