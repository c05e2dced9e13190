/*
 * Gives tests temporary folders, whole-file reading and writing, and a scoped VOLMORA_HOME. The
 * variable belongs to the whole process, so homes that overlap must end in reverse order of their
 * making.
 */
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/installation_settings.h"

namespace testing_support {

std::string MakeTempFolder(const char* tag) {
  // mkdtemp replaces the six X's in place, so `pattern` becomes the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "volmora-").string() + tag + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TempHome::TempHome(Start start) : path_(MakeTempFolder("home")) {
  if (start == kInstallation && !MakeInstallationSettings(path_)) ADD_FAILURE() << "no key store in " << path_;
  // Copied before setenv, which may invalidate the pointer; the flag tells a variable set to empty
  // from one not set.
  if (const char* old = std::getenv("VOLMORA_HOME")) {
    saved_ = old;
    had_saved_ = true;
  }
  setenv("VOLMORA_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (had_saved_) setenv("VOLMORA_HOME", saved_.c_str(), 1); else unsetenv("VOLMORA_HOME");
  RemoveTree(path_);
}

}  // namespace testing_support
