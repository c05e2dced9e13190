// The reader of data documents for the import (XML job action 3): a stream of events, so that a
// document of any size is read in little memory. It checks what the import relies on and refuses
// the document at the first fault, with the line:
// - the root is "volmoraxml" and its first child element is "data";
// - every "device" under "select" has a "serialnumb" of 1..64 bytes;
// - every "par" of a device has a "memind" (unsigned decimal);
// - every "p" of a par has a "t" time text of a storable mark (to 2038-01-19), a "v" that is a
//   finite decimal number (blanks around it allowed) and, when present, an "a" that Flags2Attr
//   reads;
// - "device", "par" and "p" stand nowhere else inside "select".
// "log" and elements of other names are passed over with everything inside them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/xmljob/xml_input.h"

namespace vcore::xmljob {

// A parameter as a data document describes it.
struct DocPar {
  uint32_t memind = 0;
  std::string name;  // "" when absent (cut to 255 bytes)
  int period = 0;    // 0 when absent or not a number
  std::string unit;  // "unit", else "dim"; "" when absent (cut to 64 bytes)
};

// What the reader hands on, in document order.
class DataSink {
 public:
  virtual ~DataSink() = default;
  virtual void Device(const std::string& serialnumb, const std::string& name) = 0;
  virtual void Par(const DocPar& par) = 0;
  virtual void Value(uint32_t t, double v, int32_t attr) = 0;
  // Called after every 1,024 elements of any name (a sink that reports progress does it here).
  virtual void Progress() {}
};

class DataReader : public JobReader {
 public:
  explicit DataReader(DataSink& sink) : sink_(sink) {}

  void startElement(const xmlChar* name, const xmlChar** atts) override;
  void endElement(const xmlChar* name) override;
  void endDocument() override;

 private:
  enum class At { kStart, kRoot, kData, kSelect, kDevice, kPar, kValue, kSkipped };
  const char* Attribute(const xmlChar** atts, const char* name) const;

  DataSink& sink_;
  At at_ = At::kStart;
  int skipped_depth_ = 0;  // levels inside a passed-over element
  At skipped_from_ = At::kStart;
  bool seen_first_ = false;  // the root's first child element was seen
  bool seen_data_ = false;
  uint32_t elements_ = 0;
  std::string scratch_;
};

}  // namespace vcore::xmljob
