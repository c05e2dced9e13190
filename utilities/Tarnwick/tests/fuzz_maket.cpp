// Fuzz target: arbitrary bytes as a maket file (the first byte's bits 0, 5 and 6 also give the
// MODES word), in a zone with summer time so that days of 23 and 25 hours come up: every line
// through the header and data-line readers, and the file through the conversion into a data
// document with the line codes of a settings file. A refusal must say why, and the document
// written (also after a refusal) must read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/xml/xmlread.h"
#include "tests/support/fuzz_home.h"
#include "tests/support/time_zone.h"
#include "utilities/Tarnwick/line_codes.h"
#include "utilities/Tarnwick/maket_convert.h"
#include "utilities/Tarnwick/maket_text.h"

namespace {

struct Place {
  std::string input, output, settings;
  FILE* console;
};

const Place& Setup() {
  static Place place = [] {
    setenv("TZ", testing_support::kZoneCet, 1);
    tzset();
    const std::string& home = testing_support::FuzzInstallation();
    Place p{home + "/maket.txt", home + "/maket.xml", home + "/tarnwick.xml", std::fopen("/dev/null", "w")};
    const std::string codes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<volmoraxml><profile><tarnwick>"
        "<changeline from=\"A12\" to=\"1207\"/><changeline from=\"B7\" to=\"1\"/>"
        "</tarnwick></profile></volmoraxml>\n";
    testing_support::WriteFuzzFile(p.settings, reinterpret_cast<const uint8_t*>(codes.data()), codes.size());
    return p;
  }();
  return place;
}

void Lines(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    try {
      tarnwick::ParseHeader(line, 2015, 1, 15);
    } catch (const tarnwick::MaketError&) {
    }
    try {
      if (!tarnwick::BlankLine(line)) tarnwick::ParseDataLine(line);
    } catch (const tarnwick::MaketError&) {
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Place& place = Setup();
  Lines(std::string_view(reinterpret_cast<const char*>(data), size));

  testing_support::WriteFuzzFile(place.input, data, size);
  tarnwick::LineCodes codes;
  std::string error, warning;
  if (!codes.Load(place.settings, &error, &warning)) __builtin_trap();
  importer::ImporterLog log("Tarnwick");
  log.SetConsole(place.console);
  tarnwick::MaketOptions options;
  options.modes = size > 0 ? data[0] & 0x61 : 0;
  options.today = 1421323200;  // 2015-01-15 12:00 UTC
  const int result = tarnwick::ConvertMaket(place.input, place.output, options, codes, log, &error);
  if (result < -1 || result > 1 || (result != 1 && error.empty())) __builtin_trap();
  std::string parse_error;
  xmlDocPtr doc = vcommon::XmlParseFile(place.output.c_str(), &parse_error);
  if (doc == nullptr) __builtin_trap();
  xmlFreeDoc(doc);
  return 0;
}
