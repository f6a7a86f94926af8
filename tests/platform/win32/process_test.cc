// Pipes, process start with the handle allow-list, and named events on the Win32 platform.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#include "platform/pipe.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/process_attribute_list.h"
#include "platform/win_error.h"
#include "tests/platform/win32/win32_fixture.h"

namespace korven::platform {
namespace {

// Owns both ends of one pipe and closes whatever is still open at scope end. close_read and
// close_write reset the field to kInvalidHandle, so an end closed early is not closed a second
// time by the destructor.
struct Pipe {
  Handle read = kInvalidHandle;
  Handle write = kInvalidHandle;
  explicit Pipe(bool inheritable) { EXPECT_TRUE(create_pipe(read, write, inheritable)); }
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read != kInvalidHandle) close_handle(read);
    read = kInvalidHandle;
  }
  void close_write() {
    if (write != kInvalidHandle) close_handle(write);
    write = kInvalidHandle;
  }
};

// An attribute list whose allow-list is `handles`.
class AllowList {
 public:
  // Storage is sized for one attribute, the handle list. handles_ stays a member because
  // set_handle_list_attribute gets a pointer into it. A failed set is kept in ok_ rather than
  // asserted, so each test chooses whether to check it.
  explicit AllowList(std::vector<Handle> handles) : handles_(std::move(handles)) {
    storage_.resize(process_attribute_list_size(1));
    EXPECT_TRUE(initialize_process_attribute_list(storage_.data(), storage_.size(), 1));
    ok_ = set_handle_list_attribute(storage_.data(), handles_.data(), handles_.size());
  }
  ~AllowList() { delete_process_attribute_list(storage_.data()); }
  bool ok() const { return ok_; }
  const void* list() const { return storage_.data(); }

 private:
  std::vector<Handle> handles_;
  std::vector<unsigned char> storage_;
  bool ok_ = false;
};

// The program path is quoted so a path with spaces stays one argument for split_command_line. args
// is appended as given, so an argument with spaces needs its own quotes, as with "hello world".
std::u16string child_line(std::u16string_view args) {
  return u"\"" + test::platform_child_path() + u"\" " + std::u16string(args);
}

// Starts the child with `args`, its standard output on `out` and only the handles of `allowed`
// inherited.
bool start(std::u16string_view args, Handle out, const AllowList& allowed, ProcessInformation& info,
           const char16_t* environment = nullptr) {
  // Input, output and error all use out, so the one pipe handle in the allow-list covers every
  // standard handle. The true argument allows inheritance at all, and the attribute list narrows
  // it to the listed handles. kCreateUnicodeEnvironment marks a UTF-16 block; without it,
  // RefusesBadStarts sees kErrorInvalidParameter.
  StartupInfo startup;
  startup.use_std_handles = true;
  startup.std_input = out;
  startup.std_output = out;
  startup.std_error = out;
  startup.attribute_list = allowed.list();
  uint32_t flags = kExtendedStartupInfoPresent | kCreateNoWindow;
  if (environment != nullptr) flags |= kCreateUnicodeEnvironment;
  return create_process(test::platform_child_path(), child_line(args), true, flags, environment,
                        startup, info);
}

// Reads one byte at a time until read_exact fails, and expects that failure to be the end of the
// pipe. It returns only after every write end is closed, in this process and in the child.
std::string read_to_end(Handle read) {
  std::string out;
  char c;
  while (read_exact(read, &c, 1)) out.push_back(c);
  EXPECT_EQ(last_error(), kErrorHandleEof);
  return out;
}

TEST(Win32Process, CollectsOutputAndExitCode) {
  Pipe output(true);
  AllowList allowed({output.write});
  ASSERT_TRUE(allowed.ok());
  ProcessInformation info;
  ASSERT_TRUE(start(u"out \"hello world\" 7", output.write, allowed, info)) << last_error();
  // This process's copy of the write end must close first; while it stays open, read_to_end would
  // never see the end, even after the child exits.
  output.close_write();
  EXPECT_EQ(read_to_end(output.read), "hello world");
  EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
  uint32_t code = 0;
  EXPECT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, 7u);
  EXPECT_NE(info.process_id, 0u);
  // create_process hands back no thread handle, so info.process is the only handle to close.
  EXPECT_EQ(info.thread, kInvalidHandle);
  close_handle(info.process);
}

TEST(Win32Process, InheritsOnlyTheAllowList) {
  // Both write ends are inheritable, but only the listed one goes to the child: once this
  // process closes its own copies, the other pipe is broken at once while the listed one lives
  // on in the child.
  Pipe listed(true);
  Pipe unlisted(true);
  AllowList allowed({listed.write});
  ProcessInformation info;
  ASSERT_TRUE(start(u"hang", listed.write, allowed, info)) << last_error();
  listed.close_write();
  unlisted.close_write();
  uint32_t available = 0;
  // The unlisted pipe has lost its only write end and reports kErrorBrokenPipe. The child still
  // holds the listed one, writes nothing, and so the peek succeeds with 0 bytes.
  EXPECT_FALSE(peek_pipe(unlisted.read, available));
  EXPECT_EQ(last_error(), kErrorBrokenPipe);
  EXPECT_TRUE(peek_pipe(listed.read, available));
  EXPECT_EQ(available, 0u);

  uint32_t code = 0;
  // A zero timeout only polls: the child still runs, so the wait times out and the exit code reads
  // kStillActive.
  EXPECT_EQ(wait_for_process(info.process, 0), kWaitTimeout);
  EXPECT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, kStillActive);
  // The 42 becomes the exit code, and the child's end closes its copy of listed.write, which
  // breaks that pipe too.
  ASSERT_TRUE(terminate_process(info.process, 42));
  EXPECT_EQ(wait_for_process(info.process, kInfinite), kWaitObject0);
  EXPECT_TRUE(get_exit_code_process(info.process, code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(peek_pipe(listed.read, available));
  EXPECT_EQ(last_error(), kErrorBrokenPipe);
  close_handle(info.process);
}

TEST(Win32Process, RefusesBadStarts) {
  Pipe output(false);
  AllowList not_inheritable({output.write});
  ProcessInformation info;
  ASSERT_TRUE(not_inheritable.ok());
  // The allow-list is built fine from a non-inheritable handle; only the start fails.
  EXPECT_FALSE(start(u"out x 0", output.write, not_inheritable, info));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);

  StartupInfo startup;
  // One unit over kMaxCommandLineUnits is refused with kErrorFilenameExcedRange.
  EXPECT_FALSE(create_process(test::platform_child_path(),
                              std::u16string(kMaxCommandLineUnits + 1, u'a'), false, 0, nullptr,
                              startup, info));
  EXPECT_EQ(last_error(), kErrorFilenameExcedRange);
  EXPECT_FALSE(create_process(test::platform_child_path(), u"", false, 0, nullptr, startup, info));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  // A UTF-16 environment block without the flag that says so.
  EXPECT_FALSE(
      create_process(test::platform_child_path(), u"child", false, 0, u"A=1\0", startup, info));
  EXPECT_EQ(last_error(), kErrorInvalidParameter);
  EXPECT_FALSE(create_process(u"C:\\no\\such\\program.exe", u"program.exe", false, 0, nullptr,
                              startup, info));
  EXPECT_TRUE(last_error() == kErrorFileNotFound || last_error() == kErrorPathNotFound)
      << last_error();
}

TEST(Win32Process, TheInvalidHandleNeverReachesTheSystem) {
  // INVALID_HANDLE_VALUE is also the calling process's own pseudo handle.
  EXPECT_FALSE(terminate_process(kInvalidHandle, 1));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_EQ(wait_for_process(kInvalidHandle, kInfinite), kWaitFailed);
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
  EXPECT_FALSE(close_handle(kInvalidHandle));
  EXPECT_EQ(last_error(), kErrorInvalidHandle);
}

TEST(Win32Process, PassesAGivenEnvironmentBlock) {
  Pipe output(true);
  AllowList allowed({output.write});
  // The length 50 counts both entries, each with its null, plus the final null. Built from a
  // pointer alone, the string would stop at the first null.
  const std::u16string block(u"KORVEN_TEST=from the block\0SystemRoot=C:\\windows\0\0", 50);
  ProcessInformation info;
  ASSERT_TRUE(start(u"env KORVEN_TEST", output.write, allowed, info, block.c_str()))
      << last_error();
  output.close_write();
  EXPECT_EQ(read_to_end(output.read), "from the block");
  wait_for_process(info.process, kInfinite);
  close_handle(info.process);
}

TEST(Win32Pipe, MovesMoreThanThePipeHoldsAndReportsEnds) {
  Pipe pipe(false);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // Writing runs on its own thread because the pipe holds less than the block, so writing it all
  // before reading would block. Closing the write end afterwards lets the later one-byte read see
  // the end.
  std::thread writer([&] {
    EXPECT_TRUE(write_all(pipe.write, data.data(), data.size()));
    pipe.close_write();
  });
  std::string back(data.size(), '\0');
  EXPECT_TRUE(read_exact(pipe.read, back.data(), back.size()));
  writer.join();
  EXPECT_EQ(back, data);
  char c;
  // Once all data is read and the writer is gone, a read reports kErrorHandleEof but a peek
  // reports kErrorBrokenPipe.
  EXPECT_FALSE(read_exact(pipe.read, &c, 1));
  EXPECT_EQ(last_error(), kErrorHandleEof);
  uint32_t available = 0;
  EXPECT_FALSE(peek_pipe(pipe.read, available));
  EXPECT_EQ(last_error(), kErrorBrokenPipe);

  Pipe orphan(false);
  orphan.close_read();
  EXPECT_FALSE(write_all(orphan.write, "x", 1));
  EXPECT_EQ(last_error(), kErrorBrokenPipe);
  // A zero-byte write succeeds even with no reader.
  EXPECT_TRUE(write_all(orphan.write, "x", 0));

  const Handle nul = open_nul_device(false);
  ASSERT_NE(nul, kInvalidHandle);
  EXPECT_FALSE(read_exact(nul, &c, 1));
  EXPECT_EQ(last_error(), kErrorHandleEof);
  EXPECT_FALSE(handle_is_inheritable(nul));
  EXPECT_TRUE(set_handle_inheritable(nul, true));
  EXPECT_TRUE(handle_is_inheritable(nul));
  EXPECT_TRUE(close_handle(nul));
}

TEST(Win32NamedEvent, ExistsWhileItsCreatorHoldsItAndASetIsConsumed) {
  // The process id in the name keeps tests in different processes from sharing one event.
  const std::u16string name =
      u"Local\\Korven.Test." + utf8_to_utf16(std::to_string(current_process_id()));
  const Handle event = create_event(name);
  ASSERT_NE(event, kInvalidHandle) << last_error();
  // create_event only creates: a second create of the name fails with kErrorAlreadyExists instead
  // of opening the event.
  EXPECT_EQ(create_event(name), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorAlreadyExists);

  const Handle opened = open_event(name);
  ASSERT_NE(opened, kInvalidHandle) << last_error();
  EXPECT_EQ(wait_for_event(event, 0), kWaitTimeout);
  EXPECT_TRUE(set_event(opened));
  // Two sets leave a single signal: the first wait consumes it and the zero-timeout wait after it
  // times out.
  EXPECT_TRUE(set_event(opened));
  EXPECT_EQ(wait_for_event(event, kInfinite), kWaitObject0);
  EXPECT_EQ(wait_for_event(event, 0), kWaitTimeout);
  close_handle(opened);

  close_handle(event);
  // With the last handle closed, the name is gone and open_event reports kErrorFileNotFound.
  EXPECT_EQ(open_event(name), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorFileNotFound);
  EXPECT_EQ(create_event(u""), kInvalidHandle);
  EXPECT_EQ(last_error(), kErrorInvalidName);
}

}  // namespace
}  // namespace korven::platform
