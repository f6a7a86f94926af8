#ifndef KORVEN_TESTS_SUPPORT_SCRIPTED_CONSOLE_H_
#define KORVEN_TESTS_SUPPORT_SCRIPTED_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace korven::test {

// A console whose reads are scripted: each scripted read hands out its units (lines ending in
// CR LF, as a Windows console gives them), split over several reads when longer than the
// caller's buffer; a scripted failure makes that read fail; after the script a read gives 0
// units. It records what the code under test did to it.
class ScriptedConsole : public platform::Console {
 public:
  static constexpr uint32_t kProcessedInput = 0x0001;
  static constexpr uint32_t kInitialMode =
      kProcessedInput | platform::kConsoleLineInput | platform::kConsoleEchoInput;

  // Scripts the next read to return `units` (at most a buffer's worth at a time).
  void script_read(std::u16string units) { script_.push_back(std::move(units)); }
  // Scripts the next read to fail.
  void script_failure() { script_.push_back(std::nullopt); }
  size_t scripted_reads_left() const { return script_.size(); }

  bool get_mode(uint32_t& mode) override;
  bool set_mode(uint32_t mode) override;
  bool read(char16_t* buffer, size_t capacity, size_t& units_read) override;
  bool flush_input() override;
  void write_error(std::u16string_view text) override { error_output += text; }

  // Settings of the script.
  uint32_t mode = kInitialMode;
  bool fail_get_mode = false;
  bool fail_set_mode = false;

  // What happened.
  std::vector<uint32_t> modes_set;       // every set_mode, failed ones included
  std::vector<uint32_t> modes_at_reads;  // the mode in force at each read
  size_t reads = 0;
  size_t dirty_buffers = 0;  // reads given a buffer that was not all zero
  size_t flushes = 0;
  std::u16string error_output;  // prompts and newlines, in order
  // At each set_mode after a read: whether the buffer of the last read was all zero by then.
  std::vector<bool> buffer_zero_at_set_mode;

 private:
  std::deque<std::optional<std::u16string>> script_;
  const char16_t* last_buffer_ = nullptr;
  size_t last_capacity_ = 0;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_SCRIPTED_CONSOLE_H_
