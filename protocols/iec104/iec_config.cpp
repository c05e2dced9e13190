// The controlled station's configuration: the start parameters of its instance, its iec104
// section of the host's settings file (work window, link with its window and timers, ASDUs,
// objects) and the devices of those objects with the parameters of their meter tables, looked
// up in "VolmoraCNF".
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "appbase/error/app_error.h"
#include "common/base/keyval.h"
#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"
#include "protocols/iec104/iec_station.h"

using namespace vcommon;
using namespace vapp;

namespace iec104 {

using vapp::volmora;

namespace {

// The text cut to at most `n` characters (UTF-8 sequences stay whole).
std::string CutChars(const char* text, size_t n) {
  // A null text gives an empty string, so an absent attribute can be passed in directly.
  std::string s = text != nullptr ? text : "";
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) are not counted, so a cut falls only before the first byte of
    // a character: with n = 2, "aéb" (4 bytes) is cut at byte 3 and gives "aé".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) return s.substr(0, i);
  }
  return s;
}

// Decimal digits up to the first other character; an absent attribute and a text without a leading
// number both give 0.
uint32_t Unsigned(const char* text) {
  return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
}

// The type is tested first because the children of an XML node also include the text and comments
// between elements.
bool IsElement(xmlNodePtr node, const char* name, bool nocase) {
  if (node == nullptr || node->type != XML_ELEMENT_NODE) return false;
  const char* n = zulxml::Name(node);
  return nocase ? strcasecmp(n, name) == 0 : std::strcmp(n, name) == 0;
}

// The ObjId of the device's parameter with that MemInd, or 0.
uint32_t ObjIdOf(volmora* db, int dev_id, uint32_t memind) {
  return vapp::config::DeviceParameter(*db, static_cast<uint32_t>(dev_id), static_cast<int>(memind));
}

// Objects whose numbers differ only in the last digit share one device, which the first of them
// creates: 12341 and 12342 both have key 1234. That device keeps the common address of its first
// object.
void ReadObject(IECinfo* s, zulxml& doc, xmlNodePtr node, uint32_t asdu) {
  const char* numb = doc.GetPropA(node, "numb");
  if (numb == nullptr) throw vapp::Error("Tag 'iec104.asdu.obj' ignored: property 'numb' absent");
  obj_def o;
  o.asdu = asdu;
  o.numb = Unsigned(numb);
  uint32_t key = o.numb / 10;
  size_t dev = 0;
  while (dev < s->devices.size() && s->devices[dev].key != key) ++dev;
  if (dev == s->devices.size()) {
    DeviceRecord d;
    d.key = key;
    d.asdu = asdu;
    s->devices.push_back(d);
  }
  // An index and not a pointer: the vector of devices may move its records when a later object
  // adds one.
  o.dev = static_cast<uint32_t>(dev);
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // Where counter interrogation starts reading: half-hour values from the day start two days back,
  // day counters from five days back. Counters moves both marks forward as it sends values, so
  // loading the configuration again sets them back.
  o.t1 = ReduceSecond(now, 1, -2);
  o.t2 = ReduceSecond(now, 1, -5);
  // One object of a device is enough to give the serial number; if several do, the last one read
  // stays.
  if (const char* sn = doc.GetPropA(node, "sn")) s->devices[dev].serial = CutChars(sn, 63);
  for (int i = 1; i <= 6; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "oid%d", i);
    if (const char* v = doc.GetPropA(node, name)) o.SetOid(i, Unsigned(v));
    std::snprintf(name, sizeof name, "k%d", i);
    if (const char* v = doc.GetPropA(node, name)) o.SetK(i, std::strtod(v, nullptr));
  }
  s->objects.push_back(o);
}

void ReadSection(IECinfo* s, zulxml& doc, xmlNodePtr section) {
  if (const char* v = doc.GetPropA(section, "wmin")) s->wmin = a2i(v, 0, 86400);
  if (const char* v = doc.GetPropA(section, "wmax")) s->wmax = a2i(v, 0, 86400);
  if (const char* v = doc.GetPropA(section, "mode")) s->mode = a2i(v, 0, 1);
  if (const char* v = doc.GetPropA(section, "link")) s->link = CutChars(v, 255);
  LinkSettings& l = s->settings;
  if (const char* v = doc.GetPropA(section, "k")) l.k = a2i(v, 1, 32767);
  if (const char* v = doc.GetPropA(section, "w")) l.w = a2i(v, 1, 32767);
  // The timers are given in seconds and kept in milliseconds, so 15 becomes 15000; the largest t3,
  // 172800000, still fits 32 bits.
  if (const char* v = doc.GetPropA(section, "t1")) l.t1 = static_cast<uint32_t>(a2i(v, 1, 255)) * 1000u;
  if (const char* v = doc.GetPropA(section, "t2")) l.t2 = static_cast<uint32_t>(a2i(v, 1, 255)) * 1000u;
  if (const char* v = doc.GetPropA(section, "t3")) l.t3 = static_cast<uint32_t>(a2i(v, 1, 172800)) * 1000u;
  s->work_start = 0;
  s->work_end = 1440;
  // Minutes of the day, the end excluded: "08:30-17:00" gives 510 and 1020, and 17:00 itself is
  // outside. The start may not lie after the end, so a window cannot run past midnight; equal
  // times leave no work time at all.
  if (const char* v = doc.GetPropA(section, "worktime")) {
    int h1, m1, h2, m2;
    if (std::sscanf(v, "%d:%d-%d:%d", &h1, &m1, &h2, &m2) != 4) {
      throw vapp::Error("bad 'worktime' property, m.b. HH:MM-HH:MM");
    }
    s->work_start = h1 * 60 + m1;
    s->work_end = h2 * 60 + m2;
    if (s->work_start > s->work_end) throw vapp::Error("incorrect 'worktime' property");
  }
  for (xmlNodePtr a = zulxml::Children(section); a != nullptr; a = zulxml::Next(a)) {
    if (!IsElement(a, "asdu", false)) continue;
    const char* numb = doc.GetPropA(a, "numb");
    if (numb == nullptr) throw vapp::Error("iec104.asdu: property 'numb' absent");
    AsduRecord r;
    // A common address has two octets in the frame. The objects get this reduced address too, so
    // that their comparison with a received command's address holds.
    r.address = Unsigned(numb) & 0xFFFF;
    r.name = CutChars(doc.GetPropA(a, "name"), 255);
    s->asdus.push_back(r);
    for (xmlNodePtr o = zulxml::Children(a); o != nullptr; o = zulxml::Next(o)) {
      if (IsElement(o, "obj", false)) ReadObject(s, doc, o, r.address);
    }
  }
}

// The devices' names, ids and the parameters of their meter tables.
void LookUpDevices(IECinfo* s, volmora* db) {
  // Needs the serial numbers that ReadSection has collected.
  db->Open("VolmoraCNF");
  for (DeviceRecord& d : s->devices) {
    d.clock_oid = 0;
    for (uint32_t& oid : d.instant) oid = 0;
    db->Execute("SELECT Type,Name,DevId FROM TB_Devices WHERE SerialNumb=?", d.serial);
    int type = 0;
    if (db->Fetch() == 0) {
      type = db->GetInt(1);
      d.name = CutChars(db->GetString(2), 63);
      d.dev_id = db->GetInt(3);
    } else {
      d.name = "<неизвестное имя>";
      d.dev_id = 0;
    }
    MeterTables t = TablesOfType(type);
    d.logbook = t.logbook;
    if (t.instant != nullptr) {
      // The position in the table is also the position of the value in the instantaneous values
      // answer, so the order must be kept; a slot left at 0 is not read there.
      for (int i = 0; i < kInstantSlots; ++i) {
        d.instant[i] = ObjIdOf(db, d.dev_id, t.instant[i].memind);
      }
    }
    d.clock_oid = ObjIdOf(db, d.dev_id, 500);
    // Outside mode 1 the slots keep the zeros of a new record, and a general interrogation then
    // finds no values to send.
    if (s->mode == 1) {
      for (int i = 0; i < kSpontaneousSlots; ++i) {
        d.spont_oid[i] = 0;
        d.spont_code[i] = 0;
      }
      // The table ends at code 0. The slot's time stays 0, so its first stored value counts as new
      // and goes out.
      for (int i = 0; t.spontaneous != nullptr && t.spontaneous[i].code != 0 && i < kSpontaneousSlots; ++i) {
        d.spont_oid[i] = ObjIdOf(db, d.dev_id, t.spontaneous[i].memind);
        d.spont_code[i] = t.spontaneous[i].code;
      }
    }
  }
}

}  // namespace

int InitIECTask(IECinfo* s, const char* param) {
  // Syntax works on this copy, which leaves the caller's text unchanged.
  std::string text = param != nullptr ? param : "";
  keyval items[32];
  Syntax(text.data(), items);
  for (keyval* kv = items; kv->key != nullptr; ++kv) {
    if (kv == items && std::strcmp(kv->key, "SERVICE") == 0) continue;
    if (std::strcmp(kv->key, "UST") == 0) {
      s->UST = a2i(kv->val, 1, 255);
    } else if (std::strcmp(kv->key, "AV") == 0) {
      // For AV, AA and AI the given value is not read: the key alone sets the fixed number.
      s->AV = 1;
    } else if (std::strcmp(kv->key, "AA") == 0) {
      s->AA = 2;
    } else if (std::strcmp(kv->key, "AI") == 0) {
      s->AI = 2;
    } else if (std::strcmp(kv->key, "CWAIT") == 0) {
      s->CWAIT = std::atoi(kv->val);
    } else if (std::strcmp(kv->key, "TWAIT") == 0) {
      s->TWAIT = std::atoi(kv->val);
    } else {
      std::printf("Unknown %s in IEC=\n", kv->key);
      std::fflush(stdout);
      // Items before the unknown one have already taken effect.
      return 0;
    }
  }
  return 1;
}

void LoadConfiguration(IECinfo* s, const std::string& path, volmora* db) {
  // Everything that an absent attribute leaves alone must be set to its default before
  // ReadSection, or a second load would mix old and new settings. An exception later on leaves the
  // tables emptied or partly filled.
  s->objects.clear();
  s->asdus.clear();
  s->devices.clear();
  s->link = kDefaultLink;
  s->mode = 0;
  s->settings = DefaultSettings(Side::kControlled);
  zulxml doc(path.c_str());
  xmlNodePtr profile = zulxml::FindChild(doc.Root(), "profile", kXmlNoCase);
  if (profile == nullptr) throw vapp::Error("section 'profile' absent");
  xmlNodePtr section = nullptr;
  int n = 0;
  for (xmlNodePtr c = zulxml::Children(profile); c != nullptr; c = zulxml::Next(c)) {
    // Only iec104 elements advance the count, which starts at 1: with UST=2 the second one is
    // taken, whatever other elements stand between.
    if (IsElement(c, "iec104", true) && ++n == s->UST) {
      section = c;
      break;
    }
  }
  if (section == nullptr) throw vapp::Error("section 'iec104' absent");
  ReadSection(s, doc, section);
  LookUpDevices(s, db);
}

}  // namespace iec104
