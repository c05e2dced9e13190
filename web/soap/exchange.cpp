// TransferEMCOSData: the envelope and the caller's admission, then the answer's data packet of
// REQCFG, REQML or REQDS from the configuration and the archive.
#include "web/soap/exchange.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include "common/memory/mem.h"
#include "common/base/thread_log.h"
#include "appbase/configuration/config_objects.h"
#include "appbase/db/volmora_db.h"
#include "common/xml/zulxml.h"
#include "platform/core/volmora.h"
#include "web/soap/exchange_tables.h"

using namespace vcommon;
using namespace vapp;

namespace vsoap {

using vapp::GetSPS_key;
using vapp::volmora;

namespace {

// Stands in when a failure carries no text of its own, so that the caller still gets a message.
constexpr char kUnknownFailure[] = "Неизвестная ошибка";
// The same id stands in the href of kEnvelTemplate. It is used when the request offers no usable
// id of its own.
constexpr char kDefaultAttachment[] = "737B3B72-BF59-4B34-BF87-D4649CF8B644";
constexpr size_t kMaxIdLength = 200;  // the id fits the answer's header line
constexpr char kRootPart[] = "http://localhost/volmora/exchange/envelope";

// The packet for REQML. The names declared here are the attributes that MeasurementList writes
// into each ROW, so a change to one needs the other.
constexpr char kDataTemplate[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"PPOINT_CODE\" fieldtype=\"string\" required=\"true\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"PML_ID\" fieldtype=\"fixed\" required=\"true\" WIDTH=\"6\"/>"
    "<FIELD attrname=\"PBT\" fieldtype=\"SQLdateTime\"/>"
    "<FIELD attrname=\"PVAL\" fieldtype=\"fixed\" DECIMALS=\"6\" WIDTH=\"32\"/>"
    "<FIELD attrname=\"PDSTATUS\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "</FIELDS></METADATA><ROWDATA></ROWDATA></DATAPACKET>";
constexpr char kConfTemplate[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"POINT_CODE\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"POINT_NAME\" fieldtype=\"string\" WIDTH=\"80\"/>"
    "<FIELD attrname=\"ML_ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"ML_NAME\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"EU_ID\" fieldtype=\"i4\"/>"
    "<FIELD attrname=\"EU_CODE\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"METER_NUMBER\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "</FIELDS></METADATA><ROWDATA></ROWDATA></DATAPACKET>";
// The packet for REQDS; its three fields are the attributes of the rows that DataSeries writes.
constexpr char kPdsTemplate[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
    "<FIELD attrname=\"PDS_CODE\" fieldtype=\"string\" WIDTH=\"40\"/>"
    "<FIELD attrname=\"PBT\" fieldtype=\"SQLdateTime\"/>"
    "<FIELD attrname=\"PDS_V\" fieldtype=\"fixed\" DECIMALS=\"6\" WIDTH=\"32\"/>"
    "</FIELDS></METADATA><ROWDATA></ROWDATA></DATAPACKET>";
// The envelope starts out as a success. At the end of the call ErrCode, Result and the href of
// AnswerData are found by their element names and overwritten, so these elements have to stay in
// the template.
constexpr char kEnvelTemplate[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>"
    "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
    "<NS2:TransferEMCOSDataResponse xmlns:NS2=\"urn:ST_ExchWebServiceIntf-IST_ExchWebService\">"
    "<return><ErrCode>0</ErrCode><Result>OK</Result><aPacked>false</aPacked><AttType>1</AttType>"
    "<Reserved></Reserved></return>"
    "<AnswerData href=\"cid:737B3B72-BF59-4B34-BF87-D4649CF8B644\"/>"
    "</NS2:TransferEMCOSDataResponse></S:Body></S:Envelope>";

// Configuration reads the columns by position: 1 MemInd, 2 DimId, 3 Type, 4 SerialNumb, 6 the
// object's name, 7 the device's name. Adding or moving a column means changing those numbers too.
constexpr char kCfgSql[] =
    "SELECT MemInd,DimId,TB_Devices.Type,SerialNumb,TB_Devices.DevId,TB_Objects.Name,TB_Devices.Name  "
    "FROM TB_Devices,TB_Objects WHERE (TB_Devices.DevId=TB_Objects.DevId) ORDER BY TB_Devices.DevId";

enum class Func { kReqML, kReqCfg, kReqDS };

std::string Text(const char* format, const std::string& value) { return FillText(format, {value}); }

// The element's text content.
std::string Content(xmlNodePtr node) {
  // The text belongs to the caller and has to go back through xmlFree, so it is copied first. An
  // element without text gives an empty string.
  char* text = zulxml::GetContent(node);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) xmlFree(text);
  return out;
}

// Blanks and line breaks between tags are nodes of the tree as well; this test keeps the loops
// over children from taking them for data.
bool IsElement(xmlNodePtr node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// Tells a property element that holds its values from one that merely refers to them elsewhere in
// the body.
bool HasElements(xmlNodePtr node) {
  for (xmlNodePtr child = zulxml::Children(node); child != nullptr; child = zulxml::Next(child)) {
    if (IsElement(child)) return true;
  }
  return false;
}

// The items of a list attribute, separated by blanks, commas or semicolons.
std::vector<std::string> Items(const char* list) {
  // The loop has no end condition because the closing NUL is handled as a separator, which stores
  // the last item before the break. In "id1, id2" the comma stores id1 and the blank after it
  // finds nothing to store, so the result is two items. A NULL list gives none.
  std::vector<std::string> out;
  std::string item;
  for (const char* p = list != nullptr ? list : "";; ++p) {
    if (*p == '\0' || *p == ' ' || *p == ',' || *p == ';' || *p == '\t') {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return out;
}

// The comparison is exact, upper and lower case included.
bool Listed(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

// The caller is let in only when its userid (and, when the settings name addresses, its
// address) is listed under profile/webservice: users="..." addresses="...".
void Admit(zulxml& settings, xmlNodePtr service, const std::string& userid, const char* address) {
  std::vector<std::string> users = Items(settings.GetPropA(service, "users"));
  // A missing or empty list refuses everybody rather than admitting everybody. The log gets the
  // setting to fill in, the caller the shorter text.
  if (users.empty()) {
    std::string hint = "@1SOAP: обмен отклонён: не задан список пользователей. Укажите их в " + SettingsFile() +
                       ": <profile><webservice users=\"id1,id2\" addresses=\"адреса клиентов (необязательно)\">";
    Log0(hint.c_str());
    throw Failure("В конфигурации webservice.xml не задан список пользователей обмена "
                  "(profile/webservice, атрибут users)");
  }
  std::vector<std::string> addresses = Items(settings.GetPropA(service, "addresses"));
  // Items stores no empty strings, so an empty userid matches nothing, and a NULL address,
  // compared as "", is refused as soon as addresses are listed.
  if (!Listed(users, userid) ||
      (!addresses.empty() && !Listed(addresses, address != nullptr ? address : ""))) {
    DebugMsg("SOAP: call of a user that is not allowed (address %s) refused", address != nullptr ? address : "");
    throw Failure("Пользователь не допущен к обмену");
  }
}

// The bounds of the asked interval: from PBT (default: yesterday's start), to PET (default: now).
void Interval(zulxml& request, xmlNodePtr row, uint32_t* from, uint32_t* to) {
  // The time is taken once per row of the request, and each bound falls back on its default
  // separately: a row with PBT alone runs from there until now.
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  const char* pbt = request.GetPropA(row, "PBT");
  const char* pet = request.GetPropA(row, "PET");
  *from = pbt != nullptr ? ScanDate(pbt) : ReduceSecond(now, 1, -1);
  *to = pet != nullptr ? ScanDate(pet) : now;
}

// The request packet's rows (ROW children of its direct child ROWDATA).
xmlNodePtr RowData(zulxml& request) {
  xmlNodePtr rows = zulxml::FindChild(request.Root(), "ROWDATA", 0);
  if (rows == nullptr) throw Failure("Не найден тег 'ROWDATA'");
  return rows;
}

// A new ROW of archive values at the end of the answer's rows. Numbers, time texts and a code
// parsed from the request are valid UTF-8 already, so they go in as they are: these rows are the
// bulk of an answer, and the document class's checks per attribute would cost as much as the
// archive query.
void ValueRow(xmlNodePtr rows, std::initializer_list<std::pair<const char*, const char*>> attributes) {
  // The new element is linked into the tree at once and belongs to the document, so a throw below
  // leaves nothing to free.
  xmlNodePtr row = xmlNewChild(rows, nullptr, BAD_CAST "ROW", nullptr);
  if (row == nullptr) throw Failure("Недостаточно памяти для ответа");
  for (const auto& [name, value] : attributes) {
    // libxml2 copies the name and the value and escapes the value when the document is saved. The
    // caller's buffers may therefore be reused after the call, and a code with '&' in it needs no
    // preparation.
    if (xmlNewProp(row, BAD_CAST name, BAD_CAST value) == nullptr) throw Failure("Недостаточно памяти для ответа");
  }
}

bool IsRow(xmlNodePtr node) { return IsElement(node) && strcasecmp(zulxml::Name(node), "ROW") == 0; }

void Configuration(volmora& cnf, zulxml& answer, xmlNodePtr out) {
  cnf.Execute(kCfgSql);
  // Fetch gives 0 for as long as there is a row.
  while (cnf.Fetch() == 0) {
    int mem_ind = cnf.GetInt(1);
    int dim_id = cnf.GetInt(2);
    int type = cnf.GetInt(3);
    const prdef* found = nullptr;
    // The first table entry with this device type and MemInd decides. It supplies the ML_ID, the
    // number by which a REQML request names a measurement.
    for (const prdef& p : ParTbl()) {
      if (p.type == type && p.mem_ind == mem_ind) {
        found = &p;
        break;
      }
    }
    // A parameter without an entry in the table has no ML_ID to report and is left out of the
    // answer.
    if (found == nullptr) continue;
    std::string serial = cnf.GetString(4);
    std::string parameter = cnf.GetString(6);
    std::string device = cnf.GetString(7);
    xmlNodePtr row = answer.NodeCreate(out, "ROW", kXmlAppend);
    answer.SetPropA(row, "PPOINT_CODE", serial.c_str());
    answer.SetPropA(row, "POINT_NAME", device.c_str());
    answer.SetPropA(row, "ML_ID", found->ml_id);
    answer.SetPropA(row, "ML_NAME", parameter.c_str());
    answer.SetPropA(row, "METER_NUMBER", serial.c_str());
    uint32_t code = 0;
    // When the dimension's code cannot be read, the row is still sent, with the unit that belongs
    // to code 0.
    eudef unit = GetSPS_key(static_cast<uint32_t>(dim_id), "DIM.CODE", 'I', &code) == 0
                     ? UnitOf(static_cast<int>(code))
                     : UnitOf(0);
    answer.SetPropA(row, "EU_ID", unit.eu_id);
    answer.SetPropA(row, "EU_CODE", unit.eu_code);
  }
}

void DataSeries(volmora& dat, zulxml& settings, xmlNodePtr service, zulxml& request, xmlNodePtr out) {
  // This section of the settings maps each PDS_CODE to the archive object that holds its values.
  // It is looked up once, before the rows, since all of them need it.
  xmlNodePtr series = zulxml::FindChild(service, "reqds", kXmlNoCase);
  if (series == nullptr) {
    throw Failure("В конфигурации webservice.xml отсутствует секция 'profile/webservice/reqds'");
  }
  // The rows asked for are answered in their order into one common ROWDATA, so each answer row
  // carries its code to tell the series apart.
  for (xmlNodePtr row = zulxml::Children(RowData(request)); row != nullptr; row = zulxml::Next(row)) {
    if (!IsRow(row)) continue;
    const char* code_text = request.GetPropA(row, "PDS_CODE");
    if (code_text == nullptr) throw Failure("Отсутствует атрибут PDS_CODE");
    std::string code = code_text;
    if (code.size() > 39) throw Failure("Атрибут PDS_CODE длиннее 39 символов");
    uint32_t from = 0, to = 0;
    Interval(request, row, &from, &to);
    xmlNodePtr obj = settings.FindChildByKey(series, "obj", "code", code.c_str());
    // One unknown code ends the whole request: the exception leaves the loop, and the rows already
    // made for earlier codes are not sent.
    if (obj == nullptr) throw Failure(Text("Для PDS_CODE=%s отсутствует определение в webservice.xml", code));
    const char* objid = settings.GetPropA(obj, "objid");
    if (objid == nullptr) {
      throw Failure(Text("Для PDS_CODE=%s отсутствует свойство 'objid' в webservice.xml", code));
    }
    uint32_t oid = static_cast<uint32_t>(std::strtoul(objid, nullptr, 10));
    // Trend starts the query for one object and interval, and the Fetch loop below walks through
    // it; column 1 is the time and column 2 the value.
    dat.Trend(oid, from, to, 0);
    char number[400];
    while (dat.Fetch() == 0) {
      uint32_t mark = static_cast<uint32_t>(dat.GetInt(1));
      double value = dat.GetDouble(2);
      // The temporary text of the time lives until the end of this statement, long enough for
      // ValueRow, and the number buffer is free again for the next value.
      ValueRow(out, {{"PDS_CODE", code.c_str()}, {"PBT", TimeText(mark).c_str()}, {"PDS_V", PrintF(number, value)}});
    }
  }
}

void MeasurementList(volmora& cnf, volmora& dat, zulxml& request, xmlNodePtr out) {
  for (xmlNodePtr row = zulxml::Children(RowData(request)); row != nullptr; row = zulxml::Next(row)) {
    if (!IsRow(row)) continue;
    const char* code_text = request.GetPropA(row, "PPOINT_CODE");
    if (code_text == nullptr) throw Failure("Отсутствует атрибут PPOINT_CODE");
    std::string code = code_text;
    if (code.size() > 255) throw Failure("Атрибут PPOINT_CODE длиннее 255 символов");
    const char* ml_attr = request.GetPropA(row, "PML_ID");
    if (ml_attr == nullptr) throw Failure("Отсутствует атрибут PML_ID");
    // atoi stops at the first character that is no digit, and the answer repeats the number it
    // found, not the text that was sent: "007" comes back as "7". Text without a number gives 0.
    int ml_id = std::atoi(ml_attr);
    // The longest int, with its sign and the closing NUL, takes 12 bytes.
    char ml_text[16];
    std::snprintf(ml_text, sizeof ml_text, "%d", ml_id);
    uint32_t from = 0, to = 0;
    Interval(request, row, &from, &to);
    uint32_t oid = 0;
    int kind = kPlain;
    bool found = false;
    // Several entries may share an ML_ID and differ in device type. They are tried in table order
    // until one leads to a parameter whose device has the type of that entry.
    for (const prdef& p : ParTbl()) {
      if (p.ml_id != ml_id) continue;
      // The point's parameter of that MemInd, on a device of the entry's type.
      std::optional<config::Object> parameter = config::FindParameter(cnf, p.mem_ind, code);
      // Without a parameter there is no device to ask for; the empty result fails the test below
      // and the next entry is tried.
      std::optional<config::Device> device = parameter ? config::DeviceOfParameter(cnf, parameter->id) : std::nullopt;
      if (device && device->type == p.type) {
        oid = parameter->id;
        kind = p.kind;
        found = true;
        break;
      }
    }
    if (!found || oid == 0) {
      char text[400];
      // The buffer holds the longest case: 61 bytes of text in UTF-8 before the code, 255 of code,
      // 8 for " PML_ID=" and 11 for the number make 335.
      std::snprintf(text, sizeof text, "Отсутствует дефиниция для PPOINT_CODE=%s PML_ID=%d", code.c_str(), ml_id);
      throw Failure(text);
    }
    // For values that belong to the start of a day or month the end moves on by one second: an
    // interval asked until 23:59:59 then ends on the midnight that follows, which is itself such a
    // start.
    if (kind == kDayStarts || kind == kMonthStarts) ++to;
    dat.Trend(oid, from, to, 0);
    char number[400];
    while (dat.Fetch() == 0) {
      uint32_t mark = static_cast<uint32_t>(dat.GetInt(1));
      double value = dat.GetDouble(2);
      int attr = dat.GetInt(3);
      // A mark is kept when it already is the start of its own day: 00:00:00 reduces to itself and
      // stays, 00:30:00 reduces to 00:00:00 and is skipped. The next line does the same for
      // months.
      if (kind == kDayStarts && mark != ReduceSecond(mark, 1, 0)) continue;
      if (kind == kMonthStarts && mark != ReduceSecond(mark, 2, 0)) continue;
      // Values of the doubled kind are sent times two, 12.5 as 25. In the status the bit 0x10 goes
      // before 0x08: an attribute of 0x18 gives "4", 0x08 gives "3", and one with neither bit
      // gives "1".
      ValueRow(out, {{"PPOINT_CODE", code.c_str()},
                     {"PML_ID", ml_text},
                     {"PVAL", PrintF(number, kind == kDoubled ? value * 2 : value)},
                     {"PBT", TimeText(mark).c_str()},
                     {"PDSTATUS", (attr & 0x10) != 0 ? "4" : (attr & 0x08) != 0 ? "3" : "1"}});
    }
  }
}

// The attachment id of the answer: the request's third part's Content-ID when it is "<id>".
std::string AttachmentId(soapblk* request, int count) {
  if (count > 2) {
    // The client's own id is taken over so that it finds the attachment under a name it chose.
    if (const char* cid = request[2].head.Get("CONTENT-ID")) {
      std::string value = cid;
      size_t blank = value.find_first_of(" \t");
      if (blank != std::string::npos) value.resize(blank);
      // Three characters are the least that leave something between the brackets, and the two
      // added to the limit are the brackets themselves. "<abc>" gives "abc"; "<>" or a value
      // without brackets falls back on the default.
      if (value.size() >= 3 && value.size() <= kMaxIdLength + 2 && value.front() == '<' && value.back() == '>') return value.substr(1, value.size() - 2);
    }
  }
  return kDefaultAttachment;
}

void SaveTo(zulxml& doc, std::string* out) {
  mem buffer;
  MemInit(&buffer);
  int r = doc.Save2File(&buffer);
  if (r == 1) out->assign(MemPtr(&buffer), MemLen(&buffer));
  MemFree(&buffer);
  // The check comes after MemFree so that a failed save does not leak the buffer; the error text
  // is held by the document, not by the buffer.
  if (r != 1) throw Failure(doc.ErrorText()[0] != '\0' ? doc.ErrorText() : kUnknownFailure);
}

}  // namespace

std::string SettingsFile() { return vcore::DataPath() + "/Settings/WebService.xml"; }

// Fills two parts, so `answer` has to have room for both: the envelope in answer[0] and the data
// packet in answer[1]. What is thrown before the try block below, such as a missing section, a
// refused caller or an unknown function, leaves as an exception for the caller to handle.
int SOAP_ExchWebService(soapblk* request, int count, soapblk* answer, const char* client_address) {
  // ---- The call: settings, envelope, properties, function, caller.
  std::string settings_file = SettingsFile();
  // The settings are read anew for each call, so an edited user list counts from the next call on.
  zulxml settings(settings_file.c_str());
  xmlNodePtr profile = zulxml::FindChild(settings.Root(), "profile", kXmlNoCase);
  if (profile == nullptr) throw Failure("В конфигурации webservice.xml отсутствует секция 'profile'");
  xmlNodePtr service = zulxml::FindChild(profile, "webservice", kXmlNoCase);
  if (service == nullptr) throw Failure("В конфигурации webservice.xml отсутствует секция 'profile/webservice'");

  mem envelope_bytes;
  MemInit(&envelope_bytes);
  // Releases the buffer on every way out, the many throws below included. It is declared after the
  // buffer and so runs while that still exists.
  std::unique_ptr<mem, void (*)(mem*)> hold(&envelope_bytes, MemFree);
  if (count > 0) MemAdd(&envelope_bytes, request[0].data.data(), request[0].data.size());
  zulxml envelope(&envelope_bytes, "Envelope");
  xmlNodePtr body = zulxml::FindChild(envelope.Root(), "Body", 0);
  if (body == nullptr) throw Failure("Не найден тег 'Body'");
  xmlNodePtr transfer = zulxml::FindChild(body, "TransferEMCOSData", 0);
  if (transfer == nullptr) throw Failure("Не найден тег 'TransferEMCOSData'");
  // The properties are the children of aDProperty, or (multi-reference encoding, where
  // aDProperty only refers to it) of the body's TEMCOSSetStruct.
  xmlNodePtr properties = zulxml::FindChild(transfer, "aDProperty", kXmlNoCase);
  if (properties == nullptr || !HasElements(properties)) {
    if (xmlNodePtr set = zulxml::FindChild(body, "TEMCOSSetStruct", 0)) properties = set;
  }
  if (properties == nullptr) throw Failure("Не найдены свойства userid,func,aPacked,AttType");
  // The preset name makes a call without a func property fail in the last branch of the function
  // choice, with 'EMPTY' in the message.
  std::string func = "empty", userid;
  bool packed = false;
  // The properties may come in any order, the last of a repeated one counts, and names not handled
  // here are ignored.
  for (xmlNodePtr p = zulxml::Children(properties); p != nullptr; p = zulxml::Next(p)) {
    if (!IsElement(p)) continue;
    const char* name = zulxml::Name(p);
    if (strcasecmp(name, "func") == 0) {
      // The cut does not touch the three supported names; it bounds what an unsupported one adds
      // to the error message.
      func = Content(p).substr(0, 31);
    } else if (strcasecmp(name, "aPacked") == 0) {
      packed = strcasecmp(Content(p).c_str(), "true") == 0;
    } else if (strcasecmp(name, "userid") == 0) {
      userid = Content(p);
      size_t first = userid.find_first_not_of(" \t\r\n");
      // Blanks and line breaks around the id would spoil the exact comparison in Admit: for " id1"
      // and a line break, `first` is 1 and the last kept position 3, which leaves the 3 characters
      // of "id1". An id of blanks alone becomes empty.
      userid = first == std::string::npos ? "" : userid.substr(first, userid.find_last_not_of(" \t\r\n") - first + 1);
    }
  }
  // The caller is judged before the function name is looked at and before a database is opened.
  Admit(settings, service, userid, client_address);
  for (char& ch : func) {
    // Only ASCII letters change, whatever the locale, so "ReqCfg" becomes "REQCFG" and the bytes
    // of other letters stay intact.
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  // The function and its template are chosen together; the last branch throws, so both are set
  // wherever they are used.
  Func f;
  const char* packet_template;
  if (func == "REQML") {
    f = Func::kReqML;
    packet_template = kDataTemplate;
  } else if (func == "REQCFG") {
    f = Func::kReqCfg;
    packet_template = kConfTemplate;
  } else if (func == "REQDS") {
    f = Func::kReqDS;
    packet_template = kPdsTemplate;
  } else {
    throw Failure(Text("Неподдерживаемая ф-я '%s', разрешено REQML, REQCFG или REQDS", func));
  }

  // ---- The answer: a failure from here on is told in the answer's envelope.
  volmora cnf, dat;
  // Two connections: the configuration database finds devices and parameters, the archive database
  // delivers their values.
  cnf.Open("VOLMORACNF");
  dat.Open("VOLMORA");
  // Built outside the try block because it is needed after a failure too, to carry the message.
  zulxml envel(kEnvelTemplate, "Envelope");
  int failed = 0;
  std::string result = "OK";
  answer[1].data.clear();
  try {
    // Tested inside the try block, so the client gets a regular envelope with ErrCode 1 and this
    // text.
    if (packed) throw Failure("Режим aPacked=true не поддерживается");
    mem packet_bytes;
    MemInit(&packet_bytes);
    std::unique_ptr<mem, void (*)(mem*)> hold_packet(&packet_bytes, MemFree);
    if (count > 1) MemAdd(&packet_bytes, request[1].data.data(), request[1].data.size());
    zulxml packet(&packet_bytes, "DATAPACKET");
    // The packet is required for every function, REQCFG included, although the field list itself
    // is not read any further.
    if (zulxml::FindChild(packet.Root(), "FIELDS", kXmlDeep) == nullptr) throw Failure("Не найден тег 'FIELDS'");
    zulxml out(packet_template, "DATAPACKET");
    xmlNodePtr rows = zulxml::FindChild(out.Root(), "ROWDATA", 0);
    switch (f) {
      case Func::kReqCfg: Configuration(cnf, out, rows); break;
      case Func::kReqDS: DataSeries(dat, settings, service, packet, rows); break;
      case Func::kReqML: MeasurementList(cnf, dat, packet, rows); break;
    }
    // The packet is stored as the last step, once all rows are in place.
    SaveTo(out, &answer[1].data);
  } catch (const Failure& e) {
    failed = 1;
    result = e.what();
  } catch (const std::runtime_error& e) {
    failed = 1;
    result = Failure(e.what()[0] != '\0' ? e.what() : kUnknownFailure).what();
  } catch (...) {
    failed = 1;
    result = kUnknownFailure;
  }
  // A failed call still has two parts; the second is sent empty.
  if (failed) answer[1].data.clear();

  // ---- The answer's parts.
  std::string id = AttachmentId(request, count);
  // The reference and the Content-ID of the second part are made from the same id, "cid:abc" here
  // and "<abc>" there. The client joins the two by it, so they have to change together.
  envel.SetPropA(zulxml::FindChild(envel.Root(), "AnswerData", kXmlNoCase | kXmlDeep), "href", ("cid:" + id).c_str());
  envel.SetContent(zulxml::FindChild(envel.Root(), "Result", kXmlNoCase | kXmlDeep), result.c_str());
  envel.SetContent(zulxml::FindChild(envel.Root(), "ErrCode", kXmlNoCase | kXmlDeep), failed ? "1" : "0");
  answer[0].head.Clear();
  answer[0].head.Add("Content-Type", "text/xml");
  answer[0].head.Add("Content-ID", (std::string("<") + kRootPart + ">").c_str());
  answer[0].head.Add("Content-Location", kRootPart);
  // This runs outside the try block, after the result has been entered: a failure to save the
  // envelope goes to the caller as an exception.
  SaveTo(envel, &answer[0].data);
  answer[1].head.Clear();
  answer[1].head.Add("Content-Type", "application/binary");
  answer[1].head.Add("Content-ID", ("<" + id + ">").c_str());
  answer[1].head.Add("Content-transfer-encoding", "binary");
  // The number of parts filled.
  return 2;
}

}  // namespace vsoap
