#ifndef KORVEN_TESTS_SUPPORT_CHILD_RUN_H_
#define KORVEN_TESTS_SUPPORT_CHILD_RUN_H_

#include <mutex>
#include <string>
#include <vector>

namespace korven::test {

struct ChildRun {
  int exit_code = -1;  // -1 when the child did not exit normally or could not start
  std::string out, err;
};

// Runs `args` (the program's path first) as a child and waits for it. Its environment is this
// process's, less every variable whose name starts with `drop_prefix`, plus `settings`
// ("NAME=value"): fault hooks read their settings once per process, so tests set them here.
// Standard output and error are captured through `capture_base`.out and .err (host paths,
// removed afterwards). The spawn holds spawn_mutex().
ChildRun run_child(const std::vector<std::string>& args, const std::vector<std::string>& settings,
                   const std::string& drop_prefix, const std::string& capture_base);

// Held by run_child while it spawns, so a test can keep spawns out of a region of its own.
std::mutex& spawn_mutex();

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_CHILD_RUN_H_
