// Stands in for a program of the system in tests that start one: appends the file name it was
// started under (the name of the link that points at it), then its arguments, one a line, then
// a line "--", to the file named by $ARGV_RECORDER_LOG (argv_fifo.h reads it), and ends: with
// the code $ARGV_RECORDER_EXIT when that is set (a program's result to its starter), else 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* log = std::getenv("ARGV_RECORDER_LOG");
  if (log == nullptr || argc < 1) return 2;
  std::FILE* f = std::fopen(log, "a");
  if (f == nullptr) return 3;
  const char* slash = std::strrchr(argv[0], '/');
  std::fprintf(f, "%s\n", slash != nullptr ? slash + 1 : argv[0]);
  for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fprintf(f, "--\n");
  if (std::fclose(f) != 0) return 4;
  const char* code = std::getenv("ARGV_RECORDER_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
