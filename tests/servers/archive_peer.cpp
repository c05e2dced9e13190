// archive_peer <oid> <mark> <value> [...]: writes the values into the archive ("Volmora") of the
// installation named by VOLMORA_HOME in one transaction, as another program of the system would,
// and ends with 0, or 1 and the reason on standard error.
#include <cstdio>
#include <cstdlib>

#include "platform/core/volmora.h"

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 1) % 3 != 0) {
    std::fprintf(stderr, "usage: archive_peer <oid> <mark> <value> [...]\n");
    return 1;
  }
  int code = 0;
  int h = ODBC_Open("Volmora", &code);
  char error[1024] = "";
  if (h == 0) {
    ODBC_GetError(code, sizeof error, error);
    std::fprintf(stderr, "archive_peer: %s\n", error);
    return 1;
  }
  for (int i = 1; i + 2 < argc; i += 3) {
    auto oid = static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10));
    auto mark = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    if (ODBC_Add2Trend2(h, oid, mark, std::strtod(argv[i + 2], nullptr), 1) != 1) {
      ODBC_GetError(h, sizeof error, error);
      std::fprintf(stderr, "archive_peer: %s\n", error);
      return 1;
    }
  }
  if (ODBC_FlushTrend(h) < 0) {
    ODBC_GetError(h, sizeof error, error);
    std::fprintf(stderr, "archive_peer: %s\n", error);
    return 1;
  }
  ODBC_Close(h);
  return 0;
}
