// Another operator program of the same desktop session, for the shared-logon tests: "info"
// prints the logged-on user as "USER=<id> RIGHTS=<mask> NAME=<name>", "close" logs off.
#include <cstdio>
#include <cstring>

#include "platform/core/volmora.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  ShareLogon(1);
  if (std::strcmp(argv[1], "close") == 0) return CloseUser() == 1 ? 0 : 1;
  if (std::strcmp(argv[1], "info") != 0) return 2;
  char info[512] = {0};
  int rights = 0;
  int id = GetUserInfo(info, &rights);
  std::printf("USER=%d RIGHTS=%d NAME=%s\n", id, rights, info);
  return 0;
}
