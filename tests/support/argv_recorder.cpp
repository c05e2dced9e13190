// Stands in for one of the system's programs that another program starts (the tests link or
// copy it under that program's name): appends its arguments, one a line, then a line "--", to
// the file named by $ARGV_RECORDER_LOG (a FIFO of argv_fifo.h), and ends.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("ARGV_RECORDER_LOG");
  if (log == nullptr) return 2;
  std::FILE* f = std::fopen(log, "a");
  if (f == nullptr) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "--\n");
  return std::fclose(f) == 0 ? 0 : 4;
}
