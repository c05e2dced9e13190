// The exception of the programs above the core: the database class, the data component of the
// windowed programs, the services and the programs throw it (or a type derived from it) and
// their handlers catch it. It carries the failure's text and a code: the core's code of the
// failure where there is one (the negative code of a failed open), else the failing call's
// result.
//
// Layers below (platform/, common/) cannot know this type: they throw their own types derived
// from std::runtime_error (the XML documents' XmlError, the pools' PoolError, the COM layer's
// ComError, the communications library's LoadError), so a handler that must also take those
// catches std::runtime_error. The core's functions themselves never throw: their result codes
// (1 or a count on success, 0 or a negative code on failure, the text "NO ERROR" while there is
// none) stay their contract.
#pragma once

#include <stdexcept>
#include <string>

namespace vapp {

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  explicit Error(const std::string& text) : Error(0, text) {}
  explicit Error(const char* text) : Error(0, std::string(text != nullptr ? text : "")) {}

  // The core's code of the failure, or the failing call's result; 0 when there is neither.
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace vapp
