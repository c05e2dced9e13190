// The data document that a controlling-station service fills with what it receives and hands to
// the core's XML job entry: root "volmoraxml", its child "data" with "log" and "select", and under
// "select" one "device" per serial number with its "par" elements and their "p" values.
#pragma once

#include <cstdint>
#include <memory>

#include "common/xml/zulxml.h"

namespace iecsrv {

class DataDoc {
 public:
  // Frames of values one document takes (at most 80 values each); a peer that never terminates
  // cannot grow it further.
  static constexpr int kMaxFrames = 20000;

  bool IsOpen() const { return doc_ != nullptr; }
  // The open document; a new one (code page "CP1251") when none is open.
  vcommon::zulxml& Open();
  // The "device" child of "select" whose "serialnumb" is `serial` (made when absent).
  xmlNodePtr Device(const char* serial);
  // The document, closed here (NULL when none was open).
  std::unique_ptr<vcommon::zulxml> Take();
  void Drop() { Take(); }
  // Counts one more frame of values: false once the document has taken kMaxFrames (its values
  // are then dropped until the document is finished); *first is true for the first refusal.
  bool Room(bool* first) {
    *first = frames_ == kMaxFrames;
    if (frames_ > kMaxFrames || ++frames_ > kMaxFrames) return false;
    return true;
  }

 private:
  std::unique_ptr<vcommon::zulxml> doc_;
  xmlNodePtr select_ = nullptr;
  int frames_ = 0;
};

// The "par" child of the device whose "memind" is the decimal memind (made when absent), with its
// "period", "name" (at most 127 characters) and, when given, "group".
xmlNodePtr Par(vcommon::zulxml* doc, xmlNodePtr device, uint32_t memind, int period, const char* name,
               const char* group = nullptr);
// A new "p" child of the par: "t" the time mark, "v" the text and, when `attr` is not 0, "a" the
// attribute word as its text (Attr2Flags).
void AddValue(vcommon::zulxml* doc, xmlNodePtr par, uint32_t t, const char* v, int32_t attr = 0);

// One value of an interrogation: the par of memind with "period" 0 and the formatted name, then a
// new "p" with the time and "%g" of the value (and its attribute word, when not 0). 1.
int PrintV(vcommon::zulxml* doc, xmlNodePtr device, uint32_t memind, uint32_t t, double value, int32_t attr,
           const char* name_format, ...) __attribute__((format(printf, 7, 8)));

}  // namespace iecsrv
