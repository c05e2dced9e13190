// A throw-away installation for one test: a temporary folder set as VOLMORA_HOME while the
// object lives, removed with everything in it afterwards. It holds an empty key store (what makes
// a folder an installation to the programs), or nothing for a test that makes the installation
// itself with create-installation.sh.
#pragma once

#include <string>

namespace testing_support {

class TempHome {
 public:
  enum Start { kInstallation, kEmptyFolder };
  explicit TempHome(Start start = kInstallation);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
  std::string saved_;
  bool had_saved_ = false;
};

// A new empty temporary folder (not set as the home); the caller removes it with RemoveTree.
std::string MakeTempFolder(const char* tag);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace testing_support
