// The loader: where it looks for the library, and a library that cannot be loaded making the
// first call throw in the calling thread (checked in fresh processes of comm_probe).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/comm/comm.h"
#include "platform/os/process.h"
#include "tests/support/child_process.h"

namespace {

// Checks which library file the loader picks and what the first library call does when that file
// is missing or foreign. VOLMORA_COMM_LIBRARY overrides the path beside the program, so the tests
// set or clear it. Failures are provoked in a new comm_probe process, whose exit status and output
// tell the outcome, as loading happens once at the first call.
std::string BuildFolder() {
  std::string exe = vos::ExecutablePath();  // build/tests/comm_tests
  return exe.substr(0, exe.rfind('/')) + "/..";
}

std::string Probe() { return BuildFolder() + "/tests/comm_probe"; }

TEST(Loader, FindsTheLibraryBesideTheProgram) {
  unsetenv("VOLMORA_COMM_LIBRARY");
  std::string path = vcomm::LibraryPath();
  // Compared as text, so the loader must build the same path, with its "/.." left in.
  EXPECT_EQ(path, BuildFolder() + "/lib/libvolmora_comm.so");
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
}

TEST(Loader, AMissingLibraryMakesTheFirstCallThrowAndALaterCallRetries) {
  auto r = testing_support::RunProgram(
      {Probe(), "WAIT:5", BuildFolder() + "/lib/libvolmora_comm.so"},
      {{"VOLMORA_COMM_LIBRARY", "/nonexistent/libvolmora_comm.so"}});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("LoadError: the communications library cannot be loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/nonexistent/libvolmora_comm.so"), std::string::npos) << r.out;
  // WAIT:5 names no line or socket, so an unsupported result proves that the second call reached
  // the real library.
  EXPECT_NE(r.out.find("second " + std::to_string(kVErrUnsupported)), std::string::npos) << r.out;
}

TEST(Loader, RefusesALibraryThatIsNotOurs) {
  // zlib is a genuine shared library, so this gets past a missing file and reaches the check of
  // what was loaded.
  auto r = testing_support::RunProgram({Probe(), "TCP:1/SOCKET:*"},
                                       {{"VOLMORA_COMM_LIBRARY", "/lib/x86_64-linux-gnu/libz.so.1"}});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("not a communications library of version"), std::string::npos) << r.out;
}

TEST(Loader, TheProgramsOwnLibraryIsFoundWithoutSettings) {
  auto r = testing_support::RunProgram({Probe(), "UDP:1"}, {{"VOLMORA_COMM_LIBRARY", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A refused link is still an answer from the library: the probe prints the code as its handle
  // and ends with 0.
  EXPECT_EQ(r.out, "handle " + std::to_string(kVErrLink) + "\n");
}

}  // namespace
