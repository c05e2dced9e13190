// A throw-away installation for one benchmark program: a temporary folder set as VOLMORA_HOME,
// removed with everything in it when the object goes (after the destructor of the fixture that
// holds it has closed its handles).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/volmora-bench-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
    setenv("VOLMORA_HOME", path_.c_str(), 1);
  }
  ~BenchHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
