#ifndef KORVEN_TESTS_SUPPORT_PSEUDO_TERMINAL_H_
#define KORVEN_TESTS_SUPPORT_PSEUDO_TERMINAL_H_

#include <string>
#include <string_view>
#include <vector>

namespace korven::test {

// Puts `fd` on this process's standard input for the object's lifetime (-1 closes standard
// input), then puts the previous standard input back.
class StdinRedirect {
 public:
  explicit StdinRedirect(int fd);
  ~StdinRedirect();
  StdinRedirect(const StdinRedirect&) = delete;
  StdinRedirect& operator=(const StdinRedirect&) = delete;

 private:
  int saved_ = -1;
};

// A pseudo-terminal: the terminal side behaves as a user's terminal (line input, echo on, as
// the system sets it up); the keyboard side types bytes and sees what the terminal shows.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int terminal() const { return terminal_; }

  // Types `bytes` at the keyboard.
  void type(std::string_view bytes);

  // Everything the terminal showed since the last call (echo included), without waiting.
  std::string take_output();

  // The terminal's local flags (the termios lflag word) and its whole settings, as bytes.
  unsigned local_flags() const;
  std::vector<unsigned char> settings() const;

  // Closes the keyboard side: the terminal side then reads as ended or failed.
  void hang_up();

 private:
  int keyboard_ = -1;
  int terminal_ = -1;
};

}  // namespace korven::test

#endif  // KORVEN_TESTS_SUPPORT_PSEUDO_TERMINAL_H_
