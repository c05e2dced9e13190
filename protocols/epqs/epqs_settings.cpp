// The emulator's settings file roriru.xml: the link, the simulation switch and one record per
// `meter` element with its load-profile channels (`lp`) and its monthly and daily tables; the
// channel completion; and the lookup of a meter's base device in the configuration database.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appbase/configuration/config_objects.h"
#include "appbase/error/app_error.h"
#include "common/base/textcode.h"
#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"
#include "protocols/epqs/epqs.h"

using vcommon::zulxml;

namespace vepqs {

using vapp::volmora;

namespace {

// Ties a parameter's MemInd to the place where its id is stored in a meter: kind 0 puts it into
// channels[index], the other kinds put it into day_w, with the slot computed from the decimal
// digits of index.
struct BaseRow {
  int kind;  // 0 a load-profile channel, 1 and 2 the daily table
  int index;
  uint32_t memind;
};

// The parameters of a device of type 7 that a basemeter brings, by MemInd.
constexpr int kBaseDeviceType = 7;
// LookUpBaseMeter compares an object with the whole table and does not stop at a match, so one
// MemInd may stand in several rows, as 0x408087E8 does.
constexpr BaseRow kBaseMeter[] = {
    {0, 0, 0x40809268}, {0, 1, 0x40811268},
    {1, 0, 0x408087E8}, {2, 0, 0x408087E8}, {1, 1, 0x408087E9}, {2, 1, 0x408087E9},
    {1, 2, 0x408087EA}, {2, 2, 0x408087EA}, {1, 3, 0x408087EB}, {2, 3, 0x408087EB},
    {1, 4, 0x408087EC}, {2, 4, 0x408087EC}, {1, 10, 0x408107E8}, {2, 10, 0x408107E8},
    {1, 80, 0x408187E8}, {1, 90, 0x408207E8},
    {1, 11, 0x408107E9}, {2, 11, 0x408107E9}, {1, 12, 0x408107EA}, {2, 12, 0x408107EA},
    {1, 13, 0x408107EB}, {2, 13, 0x408107EB}, {1, 14, 0x408107EC}, {2, 14, 0x408107EC},
    {1, 20, 0x408287E8}, {2, 20, 0x408287E8}, {1, 30, 0x408307E8}, {2, 30, 0x408307E8},
    {1, 40, 0x408387E8}, {2, 40, 0x408387E8}, {1, 50, 0x408407E8}, {2, 50, 0x408407E8},
    {1, 60, 0x408487E8}, {2, 60, 0x408487E8}, {1, 70, 0x408507E8}, {2, 70, 0x408507E8},
};

bool Has(zulxml& doc, xmlNodePtr node, const char* name) { return doc.GetPropA(node, name) != nullptr; }

// An absent property gives the fallback; callers such as ReadLp pass the field's present value, so
// that it survives. A present property goes through atoi: text without leading digits gives 0, not
// the fallback.
int Int(zulxml& doc, xmlNodePtr node, const char* name, int fallback) {
  const char* v = doc.GetPropA(node, name);
  return v != nullptr ? std::atoi(v) : fallback;
}

// A text into a 32-byte field, cut to 31 bytes at a character boundary.
void Text(zulxml& doc, xmlNodePtr node, const char* name, char (&field)[32]) {
  const char* v = doc.GetPropA(node, name);
  if (v == nullptr) return;
  std::string_view cut = vcommon::CutUtf8(v, kTextMax);
  // The cut view need not end in a zero byte, so its length is copied and the terminator is
  // written after it. With 31 bytes of text the terminator takes the last byte, field[31].
  std::memcpy(field, cut.data(), cut.size());
  field[cut.size()] = 0;
}

void ReadLp(zulxml& doc, xmlNodePtr node, Meter* m, std::vector<std::string>* notes) {
  int period = Int(doc, node, "period", m->period);
  if (period > 0) {
    m->period = period;
  } else {
    // The load profile divides the day by the period.
    notes->push_back("meter " + std::to_string(m->serial) + ": lp period " + std::to_string(period) +
                     " refused, " + std::to_string(m->period) + " kept");
  }
  m->pt = Int(doc, node, "pt", m->pt);
  for (int c = 0; c < kChannels; ++c) {
    char name[8];
    std::snprintf(name, sizeof name, "ch%d", c + 1);
    // Names count from 1 and the array from 0: ch10 sets channels[9]. An absent name keeps what
    // the base meter lookup stored.
    m->channels[c].oid = Int(doc, node, name, m->channels[c].oid);
  }
}

void ReadTable(zulxml& doc, xmlNodePtr node, int32_t* table) {
  for (int c = 0; c < 8; ++c) {
    for (int t = 0; t < 4; ++t) {
      char name[8];
      std::snprintf(name, sizeof name, "ch%dt%d", c + 1, t + 1);
      // A channel owns five slots but the file names four tariffs: ch8t4 lands in 3 + 5 x 7 = 38,
      // and the fifth slot of a channel keeps its value. Monthly and Daily index with the same
      // stride.
      table[t + 5 * c] = Int(doc, node, name, table[t + 5 * c]);
    }
  }
}

int32_t Tariffs(int32_t v, const char* name, const Meter& m, std::vector<std::string>* notes) {
  // A channel has five slots in a table: more would answer other channels' slots.
  int32_t kept = v < 1 ? 1 : v > kTariffsMax ? kTariffsMax : v;
  if (kept != v) {
    notes->push_back("meter " + std::to_string(m.serial) + ": " + name + " " + std::to_string(v) + " taken as " +
                     std::to_string(kept));
  }
  return kept;
}

// The order matters. The serial comes first because the notes quote it; the base meter comes
// before the child elements, so that values in the file override those of the database;
// CompleteChannels comes last because it needs the final ids of both halves of the channel list.
void ReadMeter(zulxml& doc, xmlNodePtr node, Meter* m, volmora* db, std::vector<std::string>* notes) {
  if (!Has(doc, node, "serial")) throw vapp::Error("roriru.meter: property 'serial' absent");
  m->serial = Int(doc, node, "serial", 0);
  Text(doc, node, "user", m->user);
  Text(doc, node, "place", m->place);
  Text(doc, node, "tpname", m->tpname);
  m->tarp = Tariffs(Int(doc, node, "tarp", m->tarp), "tarp", *m, notes);
  m->tarw = Tariffs(Int(doc, node, "tarw", m->tarw), "tarw", *m, notes);
  Text(doc, node, "basemeter", m->basemeter);
  if (m->basemeter[0] != 0 && db != nullptr) LookUpBaseMeter(m, db);
  for (xmlNodePtr c = zulxml::Children(node); c != nullptr; c = zulxml::Next(c)) {
    if (c->type != XML_ELEMENT_NODE) continue;
    const char* name = zulxml::Name(c);
    if (std::strcmp(name, "lp") == 0) {
      ReadLp(doc, c, m, notes);
    } else if (std::strcmp(name, "mon_w") == 0) {
      ReadTable(doc, c, m->mon_w);
    } else if (std::strcmp(name, "mon_dw") == 0) {
      ReadTable(doc, c, m->mon_dw);
    } else if (std::strcmp(name, "mon_p") == 0) {
      ReadTable(doc, c, m->mon_p);
    } else if (std::strcmp(name, "day_w") == 0) {
      ReadTable(doc, c, m->day_w);
    }
  }
  CompleteChannels(m);
}

}  // namespace

// Pairs channel c with c + 8: one without an id borrows its partner's, with a factor; if both lack
// one, the id stays 0. Run it once per meter: on a second run the borrowed ids would look like own
// ones and their factors would become 1. The period must not be 0, which ReadLp ensures by
// refusing such values.
void CompleteChannels(Meter* m) {
  const double period = static_cast<uint32_t>(m->period);
  for (int c = 0; c < kChannels; ++c) {
    Channel& ch = m->channels[c];
    if (ch.oid != 0) {
      ch.factor = 1;
    } else if (c < 8) {
      ch.oid = m->channels[c + 8].oid;
      ch.factor = period / 3600;
    } else {
      ch.oid = m->channels[c - 8].oid;
      ch.factor = 3600 / period;
    }
  }
}

void LookUpBaseMeter(Meter* m, volmora* db) {
  try {
    db->Open("VolmoraCNF");
    // The serial comes from the settings file: bound, never part of the statement's text.
    db->Execute("SELECT DevId,Name,Type FROM TB_Devices WHERE SerialNumb=?", m->basemeter);
    if (db->Fetch() == 0) {
      // Both values are copied out before DeviceObjects uses the same db object.
      int dev = db->GetInt(1);
      int type = db->GetInt(3);
      for (const vapp::config::Object& o : vapp::config::DeviceObjects(*db, static_cast<uint32_t>(dev))) {
        if (type != kBaseDeviceType) continue;
        const auto memind = static_cast<uint32_t>(o.mem_ind);
        const auto oid = static_cast<int32_t>(o.id);
        for (const BaseRow& r : kBaseMeter) {
          if (r.memind != memind) continue;
          if (r.kind == 0) {
            m->channels[r.index].oid = oid;
          } else {
            // The slot is the tens digit of the index plus five times its units digit: index 12
            // goes to 1 + 5 x 2 = 11.
            m->day_w[r.index / 10 + 5 * (r.index % 10)] = oid;
          }
        }
      }
    }
  } catch (const vapp::DbError&) {
    // The channels found so far stand; the others keep their own parameters.
  }
  // Reached after a caught DbError too, so that the next meter's lookup starts with its own Open.
  db->Close();
}

// Returns an empty string on success, else the message of the error that ended the reading. What
// was stored in `s` until then stays there, and TaskEPQS prints the message and runs on with it.
std::string ReadSettings(const std::string& path, Settings* s, volmora* db, std::vector<std::string>* notes) {
  try {
    zulxml doc(path.c_str());
    xmlNodePtr profile = zulxml::FindChild(doc.Root(), "profile", vcommon::kXmlNoCase);
    if (profile == nullptr) throw vapp::Error("section 'profile' absent");
    xmlNodePtr section = zulxml::FindChild(profile, "roriru", 0);
    if (section == nullptr) throw vapp::Error("section 'epqsim' absent");
    if (const char* v = doc.GetPropA(section, "link")) s->link = std::string(vcommon::CutUtf8(v, sizeof(vhost::ccb::link) - 1));
    s->simul = Int(doc, section, "simul", 0);
    for (xmlNodePtr c = zulxml::Children(section); c != nullptr; c = zulxml::Next(c)) {
      if (c->type != XML_ELEMENT_NODE || std::strcmp(zulxml::Name(c), "meter") != 0) continue;
      // The meter joins the list before it is read, so one whose reading fails stays there with
      // its defaults. Each is allocated on its own, so its address does not change when the vector
      // grows.
      s->meters.push_back(std::make_unique<Meter>());
      ReadMeter(doc, c, s->meters.back().get(), db, notes);
    }
  } catch (const std::runtime_error& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
  return "";
}

}  // namespace vepqs
