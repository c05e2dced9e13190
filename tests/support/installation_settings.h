// What makes a folder an installation to the programs: its key store (Settings/registry.ini).
// The throw-away homes of tests, fuzz targets and benchmarks get one where the test does not run
// create-installation.sh itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/installation.h"

namespace testing_support {

// Creates the key store of the installation in `folder`, empty (no setting yet) and with the
// installation's file mode, unless there is one. False when it cannot be created.
inline bool MakeInstallationSettings(const std::string& folder) {
  const std::filesystem::path file = std::filesystem::path(folder) / vos::kInstallationSettings;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace testing_support
