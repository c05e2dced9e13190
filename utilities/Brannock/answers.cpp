// Reading the operator's answers (see answers.h).
#include "utilities/Brannock/answers.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>

namespace brannock {

// Flushes first, since a prompt without a line end would otherwise stay in the buffer while the
// read blocks.
int Answers::Key() {
  std::fflush(out_);
  const int fd = fileno(in_);
  struct termios saved {};
  // Only settings that were really read may be put back, so a script's input skips the switching.
  const bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    struct termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
  }
  int key = std::fgetc(in_);
  if (terminal) tcsetattr(fd, TCSANOW, &saved);
  return key;
}

bool Answers::AskYesNo(const char* question) {
  std::fprintf(out_, "%s (Y/N)?", question);
  for (;;) {
    int key = Key();
    if (key == EOF) {
      std::fputs("\n", out_);
      return false;
    }
    key = std::toupper(key);
    if (key == 'Y' || key == 'N') {
      std::fputs("\n", out_);
      return key == 'Y';
    }
    // The line end after an answer in "Y\nN\n" reaches the next question and is passed over
    // silently; an "x" prints the question again.
    if (key != ' ' && key != '\n' && key != '\r' && key != '\t') std::fprintf(out_, "\n%s (Y/N)?", question);
  }
}

void Answers::WaitKey() { Key(); }

}  // namespace brannock
