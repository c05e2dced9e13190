// A component a test needs (a server's programs, a peer program) that is not installed: on a
// developer's machine the test is skipped and says why; in CI (the variable CI, or
// VOLMORA_STRICT_TESTS that scripts/test.sh sets) it fails, so that a broken installation cannot
// pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace testing_support {

inline bool MissingIsFailure() {
  for (const char* name : {"CI", "VOLMORA_STRICT_TESTS"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0) return true;
  }
  return false;
}

}  // namespace testing_support

// Ends the test (or SetUp) for a missing component: a failure in CI, else a skip.
#define VOLMORA_MISSING(why)                                                     \
  do {                                                                           \
    if (testing_support::MissingIsFailure()) {                                   \
      GTEST_FAIL() << why << " (a missing component is a failure in CI)";        \
    } else {                                                                     \
      GTEST_SKIP() << why;                                                       \
    }                                                                            \
  } while (0)
