// The parser of received ASDUs without a link: what each type puts into the data document, the
// bounds of counts, elements and texts, the name table, and the frames it drops.
#include "protocols/iecsrv/asdu_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/time/cp56.h"
#include "platform/core/volmora.h"
#include "protocols/iec104/elements.h"
#include "protocols/iec104/frame.h"

using namespace vcommon;

namespace {

using Bytes = std::vector<uint8_t>;
using Pv = std::vector<std::pair<std::string, std::string>>;

// Print, Error, Note and TraceFrame all end in PrintLine, so overriding that one method captures
// their output without a console or a task.
class Collecting : public srv {
 public:
  std::vector<std::string> lines;
  bool Traced(const std::string& part) const {
    for (const std::string& l : lines) {
      // A substring is enough, so the time that Note puts before a line does not matter.
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 protected:
  void PrintLine(const std::string& line) override { lines.push_back(line); }
};

// An I-frame: control octets, the data unit identifier, then `objects` (addresses and elements).
Bytes Apdu(uint8_t type, uint8_t vsq, uint8_t cause, uint16_t ca, const Bytes& objects) {
  // The head takes 12 octets: start, length, four control octets, type, count, cause, originator 0
  // and the common address, low octet first. Objects therefore start at index 12, which tests that
  // patch a frame rely on.
  Bytes b = {
      0x68, 0, 0, 0, 0, 0, type, vsq, cause, 0, static_cast<uint8_t>(ca), static_cast<uint8_t>(ca >> 8)};
  b.insert(b.end(), objects.begin(), objects.end());
  // The length octet counts what follows it, so the start octet and the octet itself are left out.
  b[1] = static_cast<uint8_t>(b.size() - 2);
  return b;
}

void Add24(Bytes* b, uint32_t v) {
  // Object addresses go out low octet first: 1201 is 0x0004B1 and becomes B1 04 00.
  for (int i = 0; i < 3; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AddCp(Bytes* b, uint32_t t) {
  CP56Time2a cp;
  Mrk2CP(&cp, t);
  b->insert(b->end(), cp.b, cp.b + 7);
}

// GoogleTest builds a new fixture for each test, so the name table, the documents and the traced
// lines never carry over. The fixed now_ is handed to the parser as the time of reception, which
// makes the stamps of untimed values predictable.
class AsduRead : public ::testing::Test {
 protected:
  bool Interrogation(const Bytes& b) {
    return iecsrv::ReadInterrogation(&s_, &doc_, nullptr, b.data(), static_cast<int>(b.size()), now_);
  }
  // With a second document for the values sent for other causes than the interrogation.
  bool Interrogation(const Bytes& b, iecsrv::DataDoc* at_once) {
    return iecsrv::ReadInterrogation(&s_, &doc_, at_once, b.data(), static_cast<int>(b.size()), now_);
  }
  bool Answer(const Bytes& b) { return iecsrv::ReadAnswer(&s_, &doc_, b.data(), static_cast<int>(b.size())); }

  xmlNodePtr Device(const char* serial, iecsrv::DataDoc* doc = nullptr) {
    zulxml& x = (doc != nullptr ? *doc : doc_).Open();
    // Devices sit under data/select below the root and are told apart by their serialnumb.
    xmlNodePtr select = zulxml::FindChild(zulxml::FindChild(x.Root(), "data", 0), "select", 0);
    return x.FindChildByKey(select, "device", "serialnumb", serial);
  }
  xmlNodePtr Par(const char* serial, int memind, iecsrv::DataDoc* doc = nullptr) {
    return (doc != nullptr ? *doc : doc_).Open().FindChildByKey(Device(serial, doc), "par", "memind", memind);
  }
  std::string Prop(xmlNodePtr node, const char* name) {
    const char* v = doc_.Open().GetPropA(node, name);
    // A missing attribute reads as "(none)", which keeps it distinct from an empty one.
    return v != nullptr ? v : "(none)";
  }
  // The "t" and "v" of each p of a par.
  Pv Values(xmlNodePtr par) { return Pairs(par, "t", "v"); }
  // The "v" and "a" of each p of a par.
  Pv Attributes(xmlNodePtr par) { return Pairs(par, "v", "a"); }
  Pv Pairs(xmlNodePtr par, const char* first, const char* second) {
    Pv out;
    for (xmlNodePtr p = zulxml::Children(par); p != nullptr; p = zulxml::Next(p)) {
      // Text nodes between the elements are skipped, so only p elements count as values.
      if (p->type == XML_ELEMENT_NODE) out.emplace_back(Prop(p, first), Prop(p, second));
    }
    return out;
  }
  // Lets zulxml format the expected time itself, so no test depends on the text form or the time
  // zone. The result is copied into the string before x is destroyed.
  std::string TimeText(uint32_t t) {
    zulxml x;
    xmlNodePtr n = x.NodeCreate(x.Root(), "n", 0);
    x.SetTimeProp(n, "t", t);
    return x.GetPropA(n, "t");
  }

  Collecting s_;
  iecsrv::DataDoc doc_;
  uint32_t now_ = 1710498600;  // 2024-03-15 10:30 UTC
};

TEST_F(AsduRead, AnInterrogationBecomesValuesOfItsAsduDevice) {
  Bytes sp;
  Add24(&sp, 5);
  sp.push_back(1);
  Add24(&sp, 6);
  // The value bit is off and the top bit marks the point invalid, so this object must give 0 with
  // the attribute ?P.
  sp.push_back(0x80);
  // Cause 7 confirms the activation. It must not end the interrogation, hence false.
  EXPECT_FALSE(Interrogation(Apdu(iec104::C_IC_NA_1, 1, 7, 1, {0, 0, 0, 20})));
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_SP_NA_1, 2, 20, 1, sp)));
  Bytes me;
  Add24(&me, 7);
  me.insert(me.end(), {0x18, 0xFC, 0});  // -1000
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_ME_NA_1, 1, 20, 1, me)));
  Bytes tf;
  Add24(&tf, 7);
  uint8_t f[4];
  iec104::PutF32(f, 12.5f);
  tf.insert(tf.end(), f, f + 4);
  tf.push_back(0);
  // The tag lies 9000 s before now_, so a value stamped with the time of reception instead of its
  // own would be noticed.
  uint32_t tag = 1710489600;
  AddCp(&tf, tag);
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_ME_TF_1, 1, 20, 1, tf)));
  // State 2 is a running interrogation; the termination with cause 10 must both return true and
  // bring the state back to 1.
  s_.interrogation = 2;
  EXPECT_TRUE(Interrogation(Apdu(iec104::C_IC_NA_1, 1, 10, 1, {0, 0, 0, 20})));
  EXPECT_EQ(s_.interrogation, 1);

  ASSERT_NE(Device("ASDU00001"), nullptr);
  EXPECT_EQ(Prop(Par("ASDU00001", 5), "name"), "Дискретные входы//DI5");
  EXPECT_EQ(Prop(Par("ASDU00001", 6), "name"), "Дискретные входы//DI6");
  EXPECT_EQ(Prop(Par("ASDU00001", 6), "period"), "0");
  EXPECT_EQ(Values(Par("ASDU00001", 5)), Pv({{TimeText(now_), "1"}}));
  EXPECT_EQ(Values(Par("ASDU00001", 6)), Pv({{TimeText(now_), "0"}}));  // off, and invalid
  EXPECT_EQ(Attributes(Par("ASDU00001", 6)), Pv({{"0", "?P"}}));
  // An untimed normalized value is filed under its address plus 10000. That keeps it apart from
  // the timed float, which uses the same object address 7 in this test.
  EXPECT_EQ(Prop(Par("ASDU00001", 10007), "name"), "Аналоговые входы//AI7");
  EXPECT_EQ(Values(Par("ASDU00001", 10007)), Pv({{TimeText(now_), "-0.0305176"}}));  // -1000 / 32768
  // The timed float keeps its address as memind and its own time.
  EXPECT_EQ(Values(Par("ASDU00001", 7)), Pv({{TimeText(tag), "12.5"}}));
  EXPECT_TRUE(s_.Traced("Type=9 Numb=1 Cause=20 Ora=0 Asdu=0x0001 SQ=0"));
  // The trace shows the raw integer, while the document holds the scaled value.
  EXPECT_TRUE(s_.Traced("Normalized value: O7 := -1000"));
}

TEST_F(AsduRead, QualitiesBecomeTheArchiveAttribute) {
  struct Case {
    const char* what;
    uint8_t type;
    Bytes element;  // after the object address
    const char* v;
    const char* a;  // "(none)": a good value has no attribute
  };
  uint8_t half[4];
  iec104::PutF32(half, 0.5f);
  auto timed = [&](Bytes e, bool invalid_time) {
    CP56Time2a cp;
    Mrk2CP(&cp, now_);
    // Octet 2 of the time tag holds the minutes, and its top bit marks the time invalid.
    if (invalid_time) cp.b[2] |= kCp56Invalid;
    e.insert(e.end(), cp.b, cp.b + 7);
    return e;
  };
  // The quality bits map to letters or to a hexadecimal sum: 0x80 gives P, 0x20 gives H, 0x40 adds
  // 8, 0x10 adds 20 and 0x01 of a measured value adds 40. So 0x50 reads ?+28 and 0xA0 reads HP. In
  // a single point, bit 0 is the value itself. Normalized octets are low first: 00 40 is 0x4000,
  // 16384 / 32768 = 0.5.
  const Case cases[] = {
      {"single point on, good", iec104::M_SP_NA_1, {0x01}, "1", "(none)"},
      {"single point on, invalid", iec104::M_SP_NA_1, {0x81}, "1", "?P"},
      {"single point on, not topical", iec104::M_SP_NA_1, {0x41}, "1", "?+8"},
      {"single point off, substituted", iec104::M_SP_NA_1, {0x20}, "0", "H"},
      {"single point on, blocked", iec104::M_SP_NA_1, {0x11}, "1", "?+20"},
      {"normalized 0.5, good", iec104::M_ME_NA_1, {0x00, 0x40, 0x00}, "0.5", "(none)"},
      {"normalized -1, overflow", iec104::M_ME_NA_1, {0x00, 0x80, 0x01}, "-1", "?+40"},
      {"normalized, invalid and substituted", iec104::M_ME_NA_1, {0x00, 0x40, 0xA0}, "0.5", "HP"},
      {"float, not topical and blocked", iec104::M_ME_TF_1, timed({half[0], half[1], half[2], half[3], 0x50}, false),
       "0.5", "?+28"},
      {"float, good value with an invalid time", iec104::M_ME_TF_1,
       timed({half[0], half[1], half[2], half[3], 0x00}, true), "0.5", "?P"},
      {"timed single point, good", iec104::M_SP_TB_1, timed({0x01}, false), "1", "(none)"},
      {"timed normalized, invalid", iec104::M_ME_TD_1, timed({0x00, 0xC0, 0x80}, false), "-0.5", "?P"},
  };
  // A new address for each case gives it a par of its own, so exactly one value is expected there.
  uint32_t ioa = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b;
    Add24(&b, ioa);
    b.insert(b.end(), c.element.begin(), c.element.end());
    Interrogation(Apdu(c.type, 1, 20, 5, b));
    // Of the types used here, only the untimed normalized one is shifted: the sixth case has
    // address 6 and is found at 10006, while the timed normalized one stays at its address.
    uint32_t memind = c.type == iec104::M_ME_NA_1 ? ioa + 10000 : ioa;
    EXPECT_EQ(Attributes(Par("ASDU00005", static_cast<int>(memind))), Pv({{c.v, c.a}}));
    ++ioa;
  }
  // What an attribute text says reads back as the word it was made from.
  int32_t word = 0;
  // The digits after ?+ are read as hexadecimal.
  ASSERT_EQ(Flags2Attr("?+28", &word), 1);
  EXPECT_EQ(word, 0x28);
}

TEST_F(AsduRead, ValuesOfOtherCausesThanTheInterrogationGoIntoTheDocumentImportedAtOnce) {
  iecsrv::DataDoc at_once;
  Bytes sp;
  Add24(&sp, 5);
  sp.push_back(1);
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_SP_NA_1, 1, 3, 1, sp), &at_once));   // spontaneous
  Bytes sp6 = sp;
  // Octet 0 is the low octet of the object address, so this turns address 5 into 6.
  sp6[0] = 6;
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_SP_NA_1, 1, 20, 1, sp6), &at_once));  // interrogated
  Bytes sp7 = sp;
  sp7[0] = 7;
  EXPECT_FALSE(Interrogation(Apdu(iec104::M_SP_NA_1, 1, 21, 1, sp7), &at_once));  // by group 1
  // Asserted before the lookups because they call Open on the document themselves.
  ASSERT_TRUE(at_once.IsOpen());
  EXPECT_NE(Par("ASDU00001", 5, &at_once), nullptr);
  // Address 6 is looked up in both documents, so a value filed twice would fail as well as one
  // filed wrongly.
  EXPECT_EQ(Par("ASDU00001", 6, &at_once), nullptr);
  EXPECT_EQ(Par("ASDU00001", 5), nullptr);
  EXPECT_NE(Par("ASDU00001", 6), nullptr);
  EXPECT_NE(Par("ASDU00001", 7), nullptr);
}

TEST_F(AsduRead, ARefusedInterrogationOrRequestEndsWhatItAnswers) {
  struct Case {
    uint8_t cause;
    bool ends;
  };
  // The low six bits are the cause and 0x40 is the negative flag. A plain 7 is a positive
  // confirmation and lets the interrogation run on; the same cause with the flag refuses it.
  // Causes 44, 46 and 47 report an unknown type, common address and object address, and 10 is the
  // regular end.
  const Case cases[] = {{7, false}, {7 | 0x40, true}, {44, true}, {46 | 0x40, true}, {47, true}, {10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    // Set again for each case, since a case that ends the interrogation leaves 1 behind.
    s_.interrogation = 2;
    EXPECT_EQ(Interrogation(Apdu(iec104::C_IC_NA_1, 1, c.cause, 1, {0, 0, 0, 20})), c.ends);
    EXPECT_EQ(s_.interrogation, c.ends ? 1 : 2);
  }
  EXPECT_TRUE(s_.Traced("*** Interrogation of ASDU 1 refused (cause 46 P/N)"));
  // Mode 0: the refused request is no longer pending (no document was open: nothing to finish).
  doc_.Drop();
  s_.request_pending = 1;
  // The request code, here 13, follows the three address octets.
  Bytes request = {0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 15, 3, 24};
  EXPECT_FALSE(Answer(Apdu(iec104::kRequest, 1, 7 | 0x40, 0, request)));
  // The parser has to clear this itself: it returns false, and the service's Frame clears it only
  // on true. Left at 1, it would keep NextRequest from being called again.
  EXPECT_EQ(s_.request_pending, 0);
  EXPECT_TRUE(s_.Traced("*** Request 13 refused (cause 7 P/N)"));
  // A refusal that holds no more than its object address.
  s_.request_pending = 1;
  // With no octet left for the code, the refusal still has to release the pending request, and it
  // is traced as request 0.
  EXPECT_FALSE(Answer(Apdu(iec104::kRequest, 1, 44, 0, {0, 0, 0})));
  EXPECT_EQ(s_.request_pending, 0);
  EXPECT_TRUE(s_.Traced("*** Request 0 refused (cause 44)"));
}

TEST_F(AsduRead, SequencesOfConsecutiveAddresses) {
  Bytes sp;
  Add24(&sp, 100);
  sp.insert(sp.end(), {1, 0, 1});
  // 0x83 is the sequence bit with a count of 3: one address, 100, is sent and the elements belong
  // to 100, 101 and 102.
  Interrogation(Apdu(iec104::M_SP_NA_1, 0x83, 20, 2, sp));
  Bytes me;
  Add24(&me, 200);
  me.insert(me.end(), {1, 0, 0, 2, 0, 0});
  Interrogation(Apdu(iec104::M_ME_NA_1, 0x82, 20, 2, me));
  EXPECT_EQ(Values(Par("ASDU00002", 101)).at(0).second, "0");
  EXPECT_EQ(Values(Par("ASDU00002", 102)).at(0).second, "1");
  // The second element of the sequence from 200 has address 201, filed at 10201.
  EXPECT_EQ(Values(Par("ASDU00002", 10201)).at(0).second, "6.10352e-05");  // 2 / 32768
}

TEST_F(AsduRead, TimedTypesInSequenceFormAndUnknownTypesAreTracedAndSkipped) {
  Bytes sp;
  Add24(&sp, 1);
  sp.push_back(1);
  AddCp(&sp, now_);
  // 0x81 is a sequence of one element, a form the parser does not take for timed types.
  Interrogation(Apdu(iec104::M_SP_TB_1, 0x81, 20, 3, sp));
  EXPECT_TRUE(s_.Traced("*** Тип данных 30 (SQ=1) не поддерживается"));
  // The device is created although nothing could be read, so it must exist and be empty.
  ASSERT_NE(Device("ASDU00003"), nullptr);
  EXPECT_EQ(zulxml::Children(Device("ASDU00003")), nullptr);
  Interrogation(Apdu(45, 1, 6, 3, {1, 0, 0, 1}));
  EXPECT_TRUE(s_.Traced("*** Тип данных 45 не поддерживается"));
}

TEST_F(AsduRead, MalformedFramesAreDroppedAndCountsCutToWhatTheFrameHolds) {
  struct Case {
    const char* what;
    Bytes frame;
    const char* trace;
    int values;  // p elements of ASDU00009 afterwards
  };
  Bytes two;
  for (uint32_t ioa : {1u, 2u}) {
    Add24(&two, ioa);
    two.push_back(1);
  }
  Bytes cut_timed;  // a float object cut inside its time tag
  Add24(&cut_timed, 3);
  // After the address come the float, its quality octet and just two of the seven octets of the
  // time tag.
  cut_timed.insert(cut_timed.end(), {0, 0, 0x80, 0x3F, 0, 1, 2});
  // The head of 12, these 246 octets and the 3 inserted below make 261, and the parser is given
  // that size.
  Bytes oversized = Apdu(iec104::M_SP_NA_1, 0x80 | 127, 20, 9, Bytes(246, 1));
  oversized.insert(oversized.begin() + 15, {1, 0, 0});
  oversized[1] = 0xFF;  // what a length octet can claim: 2 more than an APDU may be
  // The counts in values are running totals, since the document stays open from case to case: the
  // second case adds two values and the later ones must add none.
  const Case cases[] = {
      {"no object address", Apdu(iec104::M_SP_NA_1, 1, 20, 9, {}), "dropped: too short", 0},
      {"count above the objects", Apdu(iec104::M_SP_NA_1, 100, 20, 9, two), "ASDU holds 2 of 100 objects", 2},
      {"timed object cut", Apdu(iec104::M_ME_TF_1, 1, 20, 9, cut_timed), "ASDU holds 0 of 1 objects", 2},
      {"longer than an APDU", oversized, "dropped: longer than 255", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a trace from an earlier case cannot satisfy this one.
    s_.lines.clear();
    EXPECT_FALSE(Interrogation(c.frame));
    EXPECT_TRUE(s_.Traced(c.trace));
    int values = 0;
    for (xmlNodePtr par = zulxml::Children(Device("ASDU00009")); par != nullptr; par = zulxml::Next(par)) {
      values += static_cast<int>(Values(par).size());
    }
    EXPECT_EQ(values, c.values);
  }
}

TEST_F(AsduRead, ADocumentThatIsNeverTerminatedStopsTakingValues) {
  Bytes sp;
  Add24(&sp, 1);
  sp.push_back(1);
  Bytes frame = Apdu(iec104::M_SP_NA_1, 1, 20, 4, sp);
  for (int i = 0; i < iecsrv::DataDoc::kMaxFrames + 5; ++i) {
    // Octets 12 and 13 are the low part of the object address. Each frame thus makes a par of its
    // own, and the number of pars equals the number of frames accepted.
    frame[12] = static_cast<uint8_t>(i);
    frame[13] = static_cast<uint8_t>(i >> 8);
    Interrogation(frame);
  }
  int pars = 0;
  for (xmlNodePtr par = zulxml::Children(Device("ASDU00004")); par != nullptr; par = zulxml::Next(par))
    ++pars;
  EXPECT_EQ(pars, iecsrv::DataDoc::kMaxFrames);
  int traced = 0;
  // Five frames come after the limit, but the full document is reported once.
  for (const std::string& l : s_.lines) traced += l.find("data document full") != std::string::npos;
  EXPECT_EQ(traced, 1);
  // The termination still finishes it, and the next document takes values again.
  EXPECT_TRUE(Interrogation(Apdu(iec104::C_IC_NA_1, 1, 10, 4, {0, 0, 0, 20})));
  doc_.Drop();
  // The frame still holds the last address, which was refused before, so its value now shows that
  // the limit starts afresh with a new document.
  Interrogation(frame);
  EXPECT_NE(Device("ASDU00004"), nullptr);
  EXPECT_NE(zulxml::Children(Device("ASDU00004")), nullptr);
}

// Mode 0 answers.
Bytes Text(uint32_t ioa, const std::string& text) {
  Bytes b;
  Add24(&b, ioa);
  // The text field is 32 octets, padded with zeros. A text of 32 characters or more fills it and
  // leaves no terminator.
  Bytes t(32, 0);
  std::memcpy(t.data(), text.data(), text.size() < 32 ? text.size() : 32);
  b.insert(b.end(), t.begin(), t.end());
  return Apdu(iec104::kText, 1, 5, 1, b);
}

TEST_F(AsduRead, ADayProfileBecomesHalfHoursOfItsChannelUnderTheNamedDevice) {
  EXPECT_FALSE(Answer(Text(1000, "Подстанция 1")));
  // Address 1201 splits into 120 and channel 1: 120 is the key of the name and the number of the
  // device PQE0000120, and the channel gives A+ and memind 1001.
  EXPECT_FALSE(Answer(Text(1201, "Счётчик ТП-1")));
  iec104::DayProfile p;
  p.count = 48;
  p.base = 0;
  // The slots are scaled by top / 65536, here 0.1, so the raw value i * 10 comes out as i.
  p.top = 6553.6f;
  for (int i = 0; i < 48; ++i) p.slot[i] = {static_cast<uint16_t>(i * 10), iec104::kSlotPresent};
  // An absent slot gives no value, and the ones after it keep their own times.
  p.slot[5].status = iec104::kSlotAbsent;
  uint32_t day = 1710460800 - 3600;  // a local day start is whatever the tag says
  Mrk2CP(&p.day, day);
  Bytes b;
  Add24(&b, 1201);
  b.resize(b.size() + iec104::DayProfile::kSize);
  // The resize has to come first: it makes room behind the address and may move the data.
  p.Encode(b.data() + 3);
  EXPECT_FALSE(Answer(Apdu(iec104::kDayProfile, 1, 5, 1, b)));
  xmlNodePtr dev = Device("PQE0000120");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(Prop(dev, "group"), "ASDU0001 Подстанция 1");
  EXPECT_EQ(Prop(dev, "name"), "Счётчик ТП-1");
  xmlNodePtr par = Par("PQE0000120", 1001);
  EXPECT_EQ(Prop(par, "name"), "График A+");
  EXPECT_EQ(Prop(par, "period"), "1800");
  EXPECT_EQ(Prop(par, "group"), "Графики нагрузки");
  auto values = Values(par);
  // Of 48 slots one is absent. The size is asserted because the lines below index up to 46.
  ASSERT_EQ(values.size(), 47u);
  EXPECT_EQ(values[0], std::make_pair(TimeText(day), std::string("0")));
  // With slot 5 left out, position 5 holds slot 6: raw 60, value 6, six half hours after the start
  // of the day.
  EXPECT_EQ(values[5], std::make_pair(TimeText(day + 6 * 1800), std::string("6")));
  EXPECT_EQ(values[46].first, TimeText(day + 47 * 1800));
  // The termination while the document is open is the caller's to finish.
  EXPECT_TRUE(Answer(Apdu(iec104::kRequest, 1, 10, 0, Bytes(14, 0))));
  // Three frames came with common address 1, which is listed once; the termination with address 0
  // adds none.
  ASSERT_EQ(s_.asdus.size(), 1u);
  EXPECT_EQ(s_.asdus[0].address, 1);
}

TEST_F(AsduRead, ASlotCountAboveTheElementIsCutToItsFiftySlots) {
  iec104::DayProfile p;
  // The count octet claims 255 slots where the element has 50, so trusting it would read beyond
  // the element.
  p.count = 255;
  for (auto& slot : p.slot) slot.status = iec104::kSlotPresent;
  Mrk2CP(&p.day, now_);
  Bytes b;
  Add24(&b, 1203);
  b.resize(b.size() + iec104::DayProfile::kSize);
  p.Encode(b.data() + 3);
  Answer(Apdu(iec104::kDayProfile, 1, 5, 1, b));
  EXPECT_EQ(Values(Par("PQE0000120", 1003)).size(), 50u);
  // An element cut short is dropped.
  b.resize(b.size() - 1);
  // Address 1217 would go to channel 7 of device 121, so values of the first frame cannot be
  // mistaken for a result of the cut one.
  b[0] = 0xC1;  // IOA 1217: another par
  EXPECT_FALSE(Answer(Apdu(iec104::kDayProfile, 1, 5, 1, b)));
  EXPECT_TRUE(s_.Traced("Type 136 element of 166 bytes cut to 165: dropped"));
  EXPECT_EQ(Par("PQE0000121", 1007), nullptr);
}

TEST_F(AsduRead, ClockDifferenceAndReadings) {
  iec104::ClockDiff c;
  Mrk2CP(&c.t1, now_ + 10);
  Mrk2CP(&c.t2, now_);
  Bytes b;
  Add24(&b, 1201);
  b.resize(b.size() + iec104::ClockDiff::kSize);
  c.Encode(b.data() + 3);
  Answer(Apdu(iec104::kClockDiff, 1, 5, 1, b));
  xmlNodePtr par = Par("PQE0000120", 500);
  EXPECT_EQ(Prop(par, "name"), "Рассинхронизация");
  EXPECT_EQ(Prop(par, "group"), "Разное");
  // The value is t1 minus t2 in seconds, stamped with t2.
  EXPECT_EQ(Values(par), Pv({{TimeText(now_), "10"}}));

  iec104::Readings r;
  // The first reading is -7, which checks that the sign survives.
  for (int j = 0; j < 5; ++j) r.value[j] = 1000 * j - 7;
  Mrk2CP(&r.time, now_);
  Bytes rb;
  Add24(&rb, 1203);
  rb.resize(rb.size() + iec104::Readings::kSize);
  r.Encode(rb.data() + 3);
  Answer(Apdu(iec104::kReadings, 1, 5, 1, rb));
  for (int j = 0; j < 5; ++j) {
    // Channel 3 of address 1203 gives five pars, memind 2030 to 2034, one for each entry of Zone.
    xmlNodePtr rp = Par("PQE0000120", 2030 + j);
    EXPECT_EQ(Prop(rp, "name"), std::string("Показания R+, ") + iecsrv::Zone[j]);
    EXPECT_EQ(Prop(rp, "group"), "Показания счётчика");
    EXPECT_EQ(Values(rp), Pv({{TimeText(now_), std::to_string(1000 * j - 7)}}));
  }
}

TEST_F(AsduRead, NamesAreTerminatedAndTheTableHoldsAHundred) {
  // 32 bytes without a NUL: 31 are kept.
  Answer(Text(1301, std::string(32, 'N')));
  ASSERT_NE(s_.GetName(130), nullptr);
  EXPECT_EQ(std::string(s_.GetName(130)), std::string(31, 'N'));
  // A text cut by the frame's end.
  Bytes cut = Text(1311, "ABCDEFGH");
  // Keeps the 12 octets of the head, the 3 of the address and 4 characters, so "ABCD" is what
  // remains.
  cut.resize(15 + 4);
  // The length octet is corrected to the shorter frame, so the text alone is cut short.
  cut[1] = static_cast<uint8_t>(cut.size() - 2);
  Answer(cut);
  EXPECT_EQ(std::string(s_.GetName(131)), "ABCD");
  // CP1251 text becomes UTF-8.
  Answer(Text(1321, "\xD2\xCF"));
  EXPECT_EQ(std::string(s_.GetName(132)), "ТП");
  // The first text of a key stays; at 100 entries further names are ignored.
  Answer(Text(1301, "other"));
  EXPECT_EQ(std::string(s_.GetName(130)), std::string(31, 'N'));
  // Three names are in the table already, so 97 new keys from 5000 on fill it. The keys must
  // differ, because SetName refuses one it already has and the count would not move.
  for (uint32_t k = 0; s_.name_count() < iecsrv::kNames; ++k) s_.SetName(5000 + k, "x");
  EXPECT_EQ(s_.SetName(9999, "late"), 0);
  // Address 99990 has the name key 9999, so the full table is tried once directly and once through
  // a received frame.
  Answer(Text(99990, "late"));
  EXPECT_EQ(s_.GetName(9999), nullptr);
  EXPECT_EQ(s_.name_count(), iecsrv::kNames);
}

}  // namespace
