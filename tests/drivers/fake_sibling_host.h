#ifndef KORVEN_TESTS_DRIVERS_FAKE_SIBLING_HOST_H_
#define KORVEN_TESTS_DRIVERS_FAKE_SIBLING_HOST_H_

// What the fake sibling program asks of the system it runs on, one source per system.

#include <cstdint>
#include <string>
#include <vector>

namespace korven::fake {

// The program's arguments in UTF-8, argv[0] first.
std::vector<std::string> arguments(int argc, char** argv);

// A fake left hanging by a test goes with the test program. `outlives_its_parent`: the program
// is a served mount, which must outlive whatever stands between it and the test program.
void end_with_test_program(bool outlives_its_parent);

// Writes all of `bytes` to standard output (1) or error (2); exits with 99 when it cannot.
void write_all(int stream, const std::string& bytes);
void close_output();

void sleep_ms(uint32_t ms);
[[noreturn]] void hang();
// Dies of an access violation, past any handler or debugger that would catch it.
[[noreturn]] void crash();

// Writes the record file: "pid <n>", "arg <text>" per argument, "env <entry>" per variable and
// "handle <n>" per handle the program holds beyond its standard ones.
void record(const std::string& path, const std::vector<std::string>& args);

// Whether the file is held so that it cannot be taken for exclusive use.
bool file_is_busy(const std::string& path);

// Makes drive `letter` show `folder`, and takes it away again; false when that fails.
bool link_drive(char letter, const std::string& folder);
void unlink_drive(char letter);

}  // namespace korven::fake

#endif  // KORVEN_TESTS_DRIVERS_FAKE_SIBLING_HOST_H_
