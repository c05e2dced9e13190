// The common start of every stop of the host.
#include "host/host.h"

#include "host/taskserv.h"

std::atomic<int> IsRunning{1};
std::atomic<std::atomic<int>*> ppIsRunning{&IsRunning};

void ShutdownProg(int) {
  TaskTerminate(nullptr);
  ppIsRunning.load()->store(0);
}
