// The operator's answers to Brannock's questions: keys read from the terminal without echo, or
// from a script when the standard input is not a terminal ("YYNY" answers four questions).
#pragma once

#include <cstdio>

namespace brannock {

class Answers {
 public:
  // Reads from `in`, prints to `out`; a terminal is switched to single keys without echo for
  // each key read.
  Answers(FILE* in, FILE* out) : in_(in), out_(out) {}

  // Prints "<question> (Y/N)?" and waits for Y or N (either case; blanks and line ends of a
  // script are passed over, any other key asks again). True for Y. The end of the input answers N.
  bool AskYesNo(const char* question);
  // Waits for any key (nothing at the end of the input).
  void WaitKey();

 private:
  // The next key, EOF at the end of the input.
  int Key();

  FILE* in_;
  FILE* out_;
};

}  // namespace brannock
