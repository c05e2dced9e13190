// The emulator's settings file abbsim.xml: the link and one record per `meter` element, with
// its load-profile channels (`lp`), energy blocks (`blk`) and further energies (`ekv`); and the
// file's last-write date that class 9 shows.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "appbase/error/app_error.h"
#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"
#include "protocols/ain/ain.h"

using vcommon::zulxml;

namespace vain {

namespace {

// Reads the meters from the XML settings. ReadSettings finds `abbsim` in `profile` and calls
// ReadMeter for each `meter` child, which fills a new ddef from the attributes and hands its child
// elements to ReadLp, ReadBlk and ReadEkv. Errors found here go through Fail, whose exception
// nothing in between catches, so one bad tag ends the whole reading. SettingsDate stands apart and
// takes only the file's date.
[[noreturn]] void Fail(const char* format, const char* arg = nullptr) {
  throw vapp::Error(FillText(format, {arg != nullptr ? arg : ""}));
}

bool Has(zulxml& doc, xmlNodePtr node, const char* name) { return doc.GetPropA(node, name) != nullptr; }
// The fallback stands for an absent attribute only; one that is present but does not start with a
// number gives 0.
int Int(zulxml& doc, xmlNodePtr node, const char* name, int fallback) {
  const char* v = doc.GetPropA(node, name);
  return v != nullptr ? std::atoi(v) : fallback;
}
double Dbl(zulxml& doc, xmlNodePtr node, const char* name, double fallback) {
  const char* v = doc.GetPropA(node, name);
  return v != nullptr ? std::atof(v) : fallback;
}

// A text into a 32-byte field: at most 31 bytes, never ending inside a UTF-8 sequence.
void Text(zulxml& doc, xmlNodePtr node, const char* name, char (&field)[32]) {
  const char* v = doc.GetPropA(node, name);
  if (v == nullptr) return;
  size_t n = std::strlen(v);
  if (n > static_cast<size_t>(kTextMax)) {
    // v[n] is the first byte cut off; while it continues a character, the cut moves back to that
    // character's start. With 30 ASCII bytes and then a two-byte letter, n goes from 31 to 30.
    n = kTextMax;
    while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(field, v, n);
  field[n] = 0;
}

void ReadLp(zulxml& doc, xmlNodePtr node, ddef* m) {
  if (!Has(doc, node, "n")) Fail("Tag 'lp' ignored: property 'n' absent");
  int n = Int(doc, node, "n", 0);
  if (n < 1 || n > 8) Fail("Tag 'lp' ignored: property 'n' must be 1..8");
  // Channels count from 1 in the file and from 0 in the array. A second `lp` with the same n
  // replaces flg and koef but keeps the earlier oid if it gives none.
  LpChannel& c = m->lp[n - 1];
  c.flg = 0;
  c.koef = 1.0;
  c.ref.oid = static_cast<uint32_t>(Int(doc, node, "oid", static_cast<int>(c.ref.oid)));
  c.flg = static_cast<uint8_t>(Int(doc, node, "flg", 0));
  c.koef = Dbl(doc, node, "koef", 1.0);
}

void ReadBlk(zulxml& doc, xmlNodePtr node, ddef* m) {
  if (!Has(doc, node, "n")) Fail("Tag 'blk' ignored: property 'n' absent");
  int n = Int(doc, node, "n", 0);
  if (n < 1 || n > 4) Fail("Tag 'blk' ignored: property 'n' must be 1..4");
  EnergyBlock& b = m->blk[n - 1];
  static const char* const kOids[4] = {"oid1", "oid2", "oid3", "oid4"};
  for (int r = 0; r < 4; ++r) b.ref[r].oid = static_cast<uint32_t>(Int(doc, node, kOids[r], static_cast<int>(b.ref[r].oid)));
  b.cf = static_cast<uint8_t>(Int(doc, node, "cf", 0));
  b.koef = Dbl(doc, node, "koef", 1.0);
}

void ReadEkv(zulxml& doc, xmlNodePtr node, ddef* m) {
  static const char* const kOids[4] = {"oid1", "oid2", "oid3", "oid4"};
  for (int r = 0; r < 4; ++r) {
    m->ekv.ref[r].oid = static_cast<uint32_t>(Int(doc, node, kOids[r], static_cast<int>(m->ekv.ref[r].oid)));
  }
  // Unlike in `lp` and `blk`, the factor is 0 when absent, so class 11 then shows these energies
  // as zero.
  m->ekv.koef = Dbl(doc, node, "koef", 0.0);
}

std::unique_ptr<ddef> ReadMeter(zulxml& doc, xmlNodePtr node) {
  auto m = std::make_unique<ddef>();
  if (!Has(doc, node, "serial")) Fail("roriru.meter: property 'serial' absent");
  m->serial = Int(doc, node, "serial", 0);
  m->devnum = static_cast<uint8_t>(Int(doc, node, "devnum", 1));
  // Narrowed to 8 bits before the test for 0, so 256 is refused as well.
  m->period = static_cast<uint8_t>(Int(doc, node, "period", 30));
  // The load profile divides by the period: a meter without one cannot answer.
  if (m->period == 0) Fail("Tag 'meter' ignored: property 'period' must be > 0");
  m->uke = Dbl(doc, node, "uke", 0.1);
  m->query = Int(doc, node, "query", kQueryLimitToStored);
  m->own.oid = static_cast<uint32_t>(Int(doc, node, "oid", 0));
  Text(doc, node, "user", m->user);
  Text(doc, node, "place", m->place);
  for (xmlNodePtr c = zulxml::Children(node); c != nullptr; c = zulxml::Next(c)) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const char* name = zulxml::Name(c);
    // Elements named `text` are passed over; any other name not handled below is an error.
    if (std::strcmp(name, "text") == 0) continue;
    if (std::strcmp(name, "lp") == 0) {
      ReadLp(doc, c, m.get());
    } else if (std::strcmp(name, "blk") == 0) {
      ReadBlk(doc, c, m.get());
    } else if (std::strcmp(name, "ekv") == 0) {
      ReadEkv(doc, c, m.get());
    } else {
      Fail("Unknown tag '%s'", name);
    }
  }
  return m;
}

// Tens go in the high nibble: 26 gives 0x26. Meant for 0..99, as higher digits drop out.
uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

}  // namespace

void ReadSettings(const std::string& path, std::string* link, Meters* meters) {
  zulxml doc(path.c_str());
  xmlNodePtr profile = zulxml::FindChild(doc.Root(), "profile", vcommon::kXmlNoCase);
  if (profile == nullptr) Fail("section 'profile' absent");
  xmlNodePtr abbsim = zulxml::FindChild(profile, "abbsim", 0);
  if (abbsim == nullptr) Fail("section 'abbsim' absent");
  std::string l = kDefaultLink;
  if (const char* v = doc.GetPropA(abbsim, "link")) l = v;
  // Collected apart from the results: if a later meter fails, *link and *meters keep their old
  // contents.
  Meters read;
  for (xmlNodePtr c = zulxml::Children(abbsim); c != nullptr; c = zulxml::Next(c)) {
    // Other elements beside `meter` are passed over here, while ReadMeter refuses unknown ones.
    if (c->type == XML_ELEMENT_NODE && std::strcmp(zulxml::Name(c), "meter") == 0) read.push_back(ReadMeter(doc, c));
  }
  *link = l;
  *meters = std::move(read);
}

void SettingsDate(const std::string& path, uint8_t date[3]) {
  // Zeroed first, so a file whose date cannot be read leaves 00 00 00.
  date[0] = date[1] = date[2] = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return;
  struct tm tm;
  time_t t = st.st_mtime;
  if (localtime_r(&t, &tm) == nullptr) return;
  date[0] = Bcd(tm.tm_year % 100);
  date[1] = Bcd(tm.tm_mon + 1);
  date[2] = Bcd(tm.tm_mday);
}

}  // namespace vain
