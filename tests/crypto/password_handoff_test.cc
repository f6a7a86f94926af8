/*
 * Drives send_password_handoff and receive_password_handoff over a test pipe. A frame is a 4-byte
 * little-endian count followed by the password bytes, and only counts 1 to 4096 are accepted. Each
 * failure leaves as a runtime_error whose text is compared against the three messages below;
 * failure_of turns a call into that text.
 */
#include "crypto/password_handoff.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "tests/crypto/freed_memory_watch.h"
#include "tests/support/host_pipe.h"

namespace korven {
namespace {

constexpr char kInvalidLength[] = "invalid password handoff length";
constexpr char kReceiveFailed[] = "could not receive password from controller";
constexpr char kSendFailed[] = "could not pass password to mount process";

std::string utf8(const SecureString& s) {
  return std::string(reinterpret_cast<const char*>(s.bytes().data), s.size());
}

// Encodes n low byte first; for 4096 (0x1000) that gives the bytes 00 10 00 00.
std::string length_field(uint32_t n) {
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)};
}

// A password of `size` bytes that runs through every byte value.
std::string password_of(size_t size) {
  std::string s(size, '\0');
  // Byte i is 33 plus i*7 mod 200, so byte 30 is 33 + 10 = 43.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('!' + i * 7 % 200);
  return s;
}

std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  // No exception means success, and no error message can equal the empty string.
  return "";
}

TEST(PasswordHandoffTest, FrameIsTheLittleEndianCountThenTheBytes) {
  for (size_t size : {size_t{1}, size_t{15}, size_t{16}, size_t{1000}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const std::string password = password_of(size);
    test::HostPipe pipe;
    send_password_handoff(pipe.write_end(), ByteSpan(password));
    pipe.close_write();
    EXPECT_EQ(pipe.drain(), length_field(static_cast<uint32_t>(size)) + password);
  }
  test::HostPipe pipe;
  send_password_handoff(pipe.write_end(), ByteSpan(password_of(4096)));
  pipe.close_write();
  // Spells out the count of the 4096-byte maximum as literal bytes, so length_field and the sender
  // cannot agree on a wrong byte order.
  EXPECT_EQ(pipe.drain().substr(0, 4), std::string("\x00\x10\x00\x00", 4));
}

TEST(PasswordHandoffTest, ReceiverGetsWhatTheSenderSent) {
  for (size_t size : {size_t{1}, size_t{10}, size_t{4095}, size_t{4096}}) {
    SCOPED_TRACE(size);
    const std::string password = password_of(size);
    test::HostPipe pipe;
    send_password_handoff(pipe.write_end(), ByteSpan(password));
    pipe.close_write();
    EXPECT_EQ(utf8(receive_password_handoff(pipe.read_end())), password);
  }
}

TEST(PasswordHandoffTest, SenderRefusesBadLengthsWithoutWriting) {
  // Both 0 and anything above 4096 are refused, and the drained pipe shows that not even the count
  // was written before the refusal.
  for (size_t size : {size_t{0}, size_t{4097}, size_t{70000}}) {
    SCOPED_TRACE(size);
    const std::string password = password_of(size);
    test::HostPipe pipe;
    EXPECT_EQ(failure_of([&] { send_password_handoff(pipe.write_end(), ByteSpan(password)); }),
              kInvalidLength);
    pipe.close_write();
    EXPECT_EQ(pipe.drain(), "");
  }
}

TEST(PasswordHandoffTest, ReceiverRefusesBadFrames) {
  struct Case {
    const char* name;
    std::string sent;
    const char* message;
  };
  const Case cases[] = {
      {"nothing", "", kReceiveFailed},
      {"2 of the 4 count bytes", std::string("\x10\x00", 2), kReceiveFailed},
      {"count 0", length_field(0) + "abc", kInvalidLength},
      {"count 4097", length_field(4097) + password_of(4097), kInvalidLength},
      {"count 2^32 - 1", length_field(0xFFFFFFFF), kInvalidLength},
      {"fewer bytes than counted", length_field(100) + password_of(99), kReceiveFailed},
  };
  // Short reads give the receive message and out-of-range counts give the length message; a count
  // of 2^32 - 1 with no bytes after it still gives the length message, so the count is judged
  // before the body is read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HostPipe pipe;
    pipe.put(c.sent);
    pipe.close_write();
    EXPECT_EQ(failure_of([&] { receive_password_handoff(pipe.read_end()); }), c.message);
  }
}

TEST(PasswordHandoffTest, PartlyReceivedPasswordIsWipedBeforeTheFailureLeaves) {
  const std::string partial = password_of(60);
  test::HostPipe pipe;
  // The frame promises 200 bytes but only 60 follow, so the receive fails partway through the
  // body.
  pipe.put(length_field(200) + partial);
  pipe.close_write();
  // The watch starts only after the frame is queued, so the temporary strings freed while building
  // it are not counted; its needle is the first 32 bytes, long enough to stay on the heap, and
  // partial outlives the watch.
  test::FreedMemoryWatch watch(std::string_view(partial).substr(0, 32));
  EXPECT_EQ(failure_of([&] { receive_password_handoff(pipe.read_end()); }), kReceiveFailed);
  EXPECT_EQ(watch.hits(), 0);
}

TEST(PasswordHandoffTest, ReaderThatHasGoneFailsTheSendWithoutEndingTheProcess) {
  test::HostPipe pipe;
  // With the read end closed, any write to the pipe fails.
  pipe.close_read();
  const std::string password = password_of(32);
  EXPECT_EQ(failure_of([&] { send_password_handoff(pipe.write_end(), ByteSpan(password)); }),
            kSendFailed);
  // The signal of the broken pipe was not left waiting for this thread either.
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(PasswordHandoffTest, HandlesThatAreNotOpenFail) {
  EXPECT_EQ(failure_of([] { send_password_handoff(platform::kInvalidHandle, ByteSpan("pw")); }),
            kSendFailed);
  EXPECT_EQ(failure_of([] { receive_password_handoff(platform::kInvalidHandle); }), kReceiveFailed);
}

}  // namespace
}  // namespace korven
