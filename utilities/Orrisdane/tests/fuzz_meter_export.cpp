// Fuzz target: arbitrary bytes as a meter's XML export, in a zone with summer time, through the
// conversion into a data document. A refusal must say why, and the document written (also after
// a refusal) must read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/xmlread.h"
#include "tests/support/fuzz_home.h"
#include "tests/support/time_zone.h"
#include "utilities/Orrisdane/metering_convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    setenv("TZ", testing_support::kZoneCet, 1);
    tzset();
    return testing_support::FuzzInstallation();
  }();
  static const std::string input = home + "/export.xml", output = home + "/export-data.xml";
  testing_support::WriteFuzzFile(input, data, size);
  std::string error;
  const int result = orrisdane::ConvertMetering(input, output, &error);
  if (result < 0 || result > 1 || (result == 0 && error.empty())) __builtin_trap();
  std::string parse_error;
  xmlDocPtr doc = vcommon::XmlParseFile(output.c_str(), &parse_error);
  if (doc == nullptr) __builtin_trap();
  xmlFreeDoc(doc);
  return 0;
}
