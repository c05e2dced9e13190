// Tarnwick's settings file "<DataPath>/Settings/tarnwick.xml": the line codes that are not plain
// numbers, each mapped to the number to use in its place,
//   <volmoraxml><profile><tarnwick><changeline from="A12" to="1207"/>...</tarnwick></profile></volmoraxml>
// A code that cannot be used gets a template pair whose "to" is a number made from the code
// (CRC-32 & 0xFFFFFF) for the operator to replace. While a pair still holds that number it is a
// template, not a mapping: the code keeps being refused, so no value is stored under a number
// nobody chose.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/xml/zulxml.h"

namespace tarnwick {

inline constexpr size_t kMaxChangeLines = 500;
// Line numbers from this on do not fit a measuring point's number (line x 100 + offset).
inline constexpr uint64_t kLineLimit = 42949672;

class LineCodes {
 public:
  // The file's path: "<DataPath>/Settings/tarnwick.xml".
  static std::string DefaultPath();

  // Reads the file (a missing one is created at the end). False with the reason when the file
  // cannot be read or a pair lacks "from" or "to" or holds a "to" that is no line number; the
  // texts of a missing field are "В секции 'changeline' отсутствует поле 'from'" ('to').
  // `warning` is set when more than kMaxChangeLines pairs were found (the rest are not used).
  bool Load(const std::string& path, std::string* error, std::string* warning);

  // The number that replaces `code`; false when there is none (or only its template).
  bool Replace(const std::string& code, std::string* number) const;
  // Adds the template pair of `code` unless the file has a pair for it.
  void AddTemplate(const std::string& code);
  // The template number of a code.
  static uint32_t TemplateNumber(const std::string& code);

  // Writes the file when it changed (templates added, or its sections made): 1, 0 when
  // unchanged, -1 when it cannot be written.
  int Save();

 private:
  std::string path_;
  std::unique_ptr<vcommon::zulxml> doc_;
  xmlNodePtr section_ = nullptr;
  std::map<std::string, std::string> pairs_;  // from -> to (templates included)
};

}  // namespace tarnwick
