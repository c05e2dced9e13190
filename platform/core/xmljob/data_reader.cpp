// The data-document reader of the import (see data_reader.h).
#include "platform/core/xmljob/data_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/xml/xmljob.h"
#include "common/xml/xmltime.h"
#include "platform/core/archive/archive.h"
#include "platform/core/volmora.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

bool Is(const xmlChar* name, const char* what) { return std::strcmp(reinterpret_cast<const char*>(name), what) == 0; }

// Names with a fixed place under "select". Where one of them turns up instead of the expected
// child, startElement refuses the document; a name outside this set is passed over with its
// contents.
bool Vocabulary(const xmlChar* name) { return Is(name, kJobDevice) || Is(name, kJobPar) || Is(name, kJobValue); }

// The text cut to at most `max` bytes at a UTF-8 character boundary.
std::string Cut(const char* text, size_t max) {
  // Null becomes "", so the result of Attribute can be passed in without a check.
  std::string s = text != nullptr ? text : "";
  if (s.size() > max) {
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a lead byte. With
    // max 20 and a text of "a" followed by two-byte letters, s[20] is the second half of a letter;
    // cut becomes 19 and the whole letter goes.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    s.resize(cut);
  }
  return s;
}

bool ReadNumber(const char* text, double* out) {
  while (*text == ' ' || *text == '\t') ++text;
  const char* end = text + std::strlen(text);
  while (end > text && (end[-1] == ' ' || end[-1] == '\t')) --end;
  // from_chars takes no leading plus sign, so it is stepped over here.
  if (text < end && *text == '+') ++text;
  auto [stop, ec] = std::from_chars(text, end, *out);
  // The number must fill the text up to the trimmed end: "1,5" stops at the comma and fails.
  // isfinite turns away "inf" and "nan", which from_chars accepts.
  return text < end && ec == std::errc() && stop == end && std::isfinite(*out);
}

// Stricter than ReadNumber: blanks, signs and trailing characters fail, and so does 4294967296,
// which does not fit 32 bits.
bool ReadUnsigned(const char* text, uint32_t* out) {
  auto [stop, ec] = std::from_chars(text, text + std::strlen(text), *out);
  return *text != '\0' && ec == std::errc() && *stop == '\0';
}

}  // namespace

// atts holds name and value pointers in turn and ends with a null name. Null means the attribute
// is absent, "" that it has no text; callers tell the two apart.
const char* DataReader::Attribute(const xmlChar** atts, const char* name) const {
  for (const xmlChar** a = atts; a != nullptr && a[0] != nullptr; a += 2) {
    if (Is(a[0], name)) return a[1] != nullptr ? reinterpret_cast<const char*>(a[1]) : "";
  }
  return nullptr;
}

void DataReader::startElement(const xmlChar* name, const xmlChar** atts) {
  if ((++elements_ & 1023) == 0) sink_.Progress();
  auto skip = [&] {
    // Remembers the state to come back to. The depth starts at 1 for the element itself, grows
    // with nested starts and falls with ends, so <log><a/></log> runs 1, 2, 1, 0 and endElement
    // then restores the state.
    skipped_from_ = at_;
    at_ = At::kSkipped;
    skipped_depth_ = 1;
  };
  auto misplaced = [&] { Refuse("элемент '" + std::string(reinterpret_cast<const char*>(name)) + "' не на своём месте"); };
  switch (at_) {
    case At::kSkipped:
      ++skipped_depth_;
      return;
    case At::kStart:
      if (!Is(name, kJobRoot)) {
        Refuse("корневой элемент '" + Cut(reinterpret_cast<const char*>(name), 40) + "' вместо volmoraxml");
      }
      at_ = At::kRoot;
      return;
    case At::kRoot:
      if (!seen_first_ && !Is(name, kJobData)) {
        Refuse("документ не является документом данных: первый элемент '" +
               Cut(reinterpret_cast<const char*>(name), 40) + "'");
      }
      // Later children of the root are passed over, even a second "data".
      if (seen_first_) return skip();
      seen_first_ = seen_data_ = true;
      at_ = At::kData;
      return;
    case At::kData:
      if (Is(name, kJobSelect)) {
        at_ = At::kSelect;
        return;
      }
      return skip();
    case At::kSelect: {
      // Here and in the two states below, a known name at the wrong level is a fault, while an
      // unknown one is skipped.
      if (!Is(name, kJobDevice)) return Vocabulary(name) ? misplaced() : skip();
      const char* serial = Attribute(atts, kJobSerial);
      // The lines below use serial without another null check, so reading must not go on past this
      // refusal.
      if (serial == nullptr || *serial == '\0') Refuse("у устройства нет serialnumb");
      if (std::strlen(serial) > 64) Refuse("serialnumb длиннее 64 байт");
      sink_.Device(serial, Cut(Attribute(atts, "name"), 255));
      at_ = At::kDevice;
      return;
    }
    case At::kDevice: {
      if (!Is(name, kJobPar)) return Vocabulary(name) ? misplaced() : skip();
      DocPar par;
      const char* memind = Attribute(atts, kJobMemInd);
      if (memind == nullptr || !ReadUnsigned(memind, &par.memind)) {
        Refuse("у параметра нет верного memind ('" + Cut(memind, 20) + "')");
      }
      par.name = Cut(Attribute(atts, "name"), 255);
      if (const char* period = Attribute(atts, "period")) par.period = std::atoi(period);
      const char* unit = Attribute(atts, "unit");
      // "dim" is looked up when "unit" is absent; an empty "unit" still wins over it.
      par.unit = Cut(unit != nullptr ? unit : Attribute(atts, "dim"), 64);
      sink_.Par(par);
      at_ = At::kPar;
      return;
    }
    case At::kPar: {
      if (!Is(name, kJobValue)) return Vocabulary(name) ? misplaced() : skip();
      // The value's attributes in one pass (the document holds millions of these).
      const char *t = nullptr, *v = nullptr, *a = nullptr;
      for (const xmlChar** at = atts; at != nullptr && at[0] != nullptr; at += 2) {
        const char* n = reinterpret_cast<const char*>(at[0]);
        // Lets through one-letter names, so that comparing the first character is enough below.
        if (n[0] == '\0' || n[1] != '\0') continue;
        const char* text = at[1] != nullptr ? reinterpret_cast<const char*>(at[1]) : "";
        if (n[0] == 't') t = text;
        else if (n[0] == 'v') v = text;
        else if (n[0] == 'a') a = text;
      }
      uint32_t mark = 0;
      double value = 0;
      // Stays 0 when the value has no "a".
      int32_t attr = 0;
      if (t == nullptr || !ScanXmlTime(t, &mark)) Refuse("неверное время t='" + Cut(t, 20) + "'");
      // Checked before the sink is called, so a mark beyond the storable range does not reach it.
      if (mark > archive::kLastStorableMark) Refuse("время t='" + Cut(t, 20) + "' позже 2038-01-19");
      if (v == nullptr || !ReadNumber(v, &value)) Refuse("неверное значение v='" + Cut(v, 30) + "'");
      if (a != nullptr && !Flags2Attr(a, &attr)) Refuse("неверные признаки a='" + Cut(a, 20) + "'");
      sink_.Value(mark, value, attr);
      at_ = At::kValue;
      return;
    }
    case At::kValue:
      return skip();
  }
}

// The state alone tells which element closes: each one leads back to its parent's state, so the
// name is not needed.
void DataReader::endElement(const xmlChar*) {
  switch (at_) {
    case At::kSkipped:
      if (--skipped_depth_ == 0) at_ = skipped_from_;
      return;
    case At::kValue: at_ = At::kPar; return;
    case At::kPar: at_ = At::kDevice; return;
    case At::kDevice: at_ = At::kSelect; return;
    case At::kSelect: at_ = At::kData; return;
    case At::kData: at_ = At::kRoot; return;
    case At::kRoot:
    case At::kStart: at_ = At::kStart; return;
  }
}

void DataReader::endDocument() {
  // An earlier complaint is kept, since it names the real cause better than the absence of "data"
  // would.
  if (!seen_data_ && complaint().empty()) Refuse("документ не является документом данных: нет элемента data");
}

}  // namespace vcore::xmljob
