// XML job action 9, the maket generator of the web page MAKGEN: the maket text of one model for
// one day, written from the archive in the layout of the daily maket files that the maket
// importer reads, one maket per object (device), each in a preformatted block of an HTML
// fragment (CP1251, like the page around it).
//
// Options: CODE=<model> (30817 daily and hourly values, 30917 daily and half-hourly values,
// 30818 the ten directions of a line) and DATE=<date expression> (default: yesterday). A
// parameter belongs to a maket line when its MemInd is line x 100 + the model's offset and its
// period is the model's: 30817 offset 0 daily and 1 hourly, 30917 offset 10 daily and 11
// half-hourly, 30818 offsets 20..29 without a period (their values stand at the start of the
// next day). The maket of a device holds its lines in the order of their codes:
//
//   ((//<model>:<yyyymmdd>:<serial number>"<device name>":++
//   (<line>"<line name>"):<daily value>*<unit>:<hour 1>:...:<hour H>:
//   ...
//   (<line>"<line name>"):...:==))
//
// Hourly fields follow the local clock: 23 on the day the clock skips an hour; on the day it
// repeats one, 24 with the two instances of the repeated hour added up (the importer's default
// divides that field between them again), empty when one of them is missing. A missing value is
// an empty field. Names lose the characters that the layout uses (quotes, ':', brackets).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/base/keyval.h"
#include "common/base/textcode.h"
#include "common/time/timemod.h"
#include "platform/core/db/odbc_handles.h"
#include "platform/core/volmora.h"
#include "platform/core/xmljob/xml_job.h"
#include "platform/core/xmljob/xml_stream.h"
#include "platform/os/text_escape.h"

using namespace vcommon;

namespace vcore::xmljob {
namespace {

using odbc::CellValue;
using odbc::Param;
using odbc::Statement;

struct Model {
  int code;
  int daily_offset;   // -1: none
  int slots_offset;   // -1: none
  int slot_seconds;   // the period of the slot parameter
  int first_direction;  // 30818: offsets first..first+9 without a period; -1: none
};

constexpr Model kModels[] = {
    {30817, 0, 1, 3600, -1},
    {30917, 10, 11, 1800, -1},
    {30818, -1, -1, 0, 20},
};
constexpr int kDirections = 10;
constexpr size_t kNameChars = 100;

struct Param1 {
  int objid = 0;
  int dim = 0;
  std::string name;
};

struct Line {
  Param1 daily, slots;
  bool has_daily = false, has_slots = false;
  std::map<int, Param1> directions;  // k -> parameter
};

struct Device {
  std::string serial, name;
  std::map<int64_t, Line> lines;
};

class Failure {
 public:
  explicit Failure(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Text between tags of the page: apostrophes stay as they are.
std::string HtmlEscaped(std::string_view text) { return vos::HtmlText(text, false); }

// The name without the characters of the layout.
std::string Cleaned(std::string name) {
  for (char& ch : name) {
    if (ch == '"') ch = '\'';
    else if (ch == ':') ch = '.';
    else if (ch == '(') ch = '[';
    else if (ch == ')') ch = ']';
    else if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
  }
  if (name.size() > kNameChars) {  // cut on a whole UTF-8 character
    size_t n = kNameChars;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    name.resize(n);
  }
  return name;
}

// A serial number that can stand in the header as the object's code.
bool UsableSerial(const std::string& serial) {
  if (serial.empty()) return false;
  for (char ch : serial) {
    if (ch == '"' || ch == ':' || static_cast<unsigned char>(ch) < 0x20) return false;
  }
  return true;
}

// A line's name: what the importer put before " (макет ", else the parameter's name.
std::string LineName(const std::string& param_name) {
  size_t at = param_name.find(" (макет ");
  return Cleaned(at != std::string::npos ? param_name.substr(0, at) : param_name);
}

std::string NumberText(double v) {
  if (v == 0) v = 0;
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(text, end);
}

class Generator {
 public:
  Generator(Job& job, const Model& model, uint32_t day) : job_(job), model_(model), day_(day) {
    next_ = ReduceSecond(day_, 1, 1);
  }

  std::vector<Device> Devices() {
    auto c = odbc::LockConnection(job_.ConfigHandle());
    if (!c) throw Failure("база конфигурации не открывается");
    Statement st(c->conn);
    if (!st.Execute("SELECT o.ObjId, o.MemInd, o.Period, o.DimId, o.Name, d.SerialNumb, d.Name FROM TB_Objects o "
                    "JOIN TB_Devices d ON o.DevId=d.DevId WHERE o.Type<>0 AND d.DevId>0 ORDER BY d.SerialNumb, "
                    "d.DevId, o.MemInd")) {
      throw Failure("чтение конфигурации: " + c->conn.Error());
    }
    std::vector<Device> devices;
    int r;
    while ((r = st.Fetch()) == 0) {
      // A value's bytes last until the next read: each is copied at once.
      int64_t number[4] = {};
      std::string text[3];
      for (int i = 0; i < 7; ++i) {
        CellValue v;
        st.Value(i + 1, &v);
        if (i < 4) {
          number[i] = v.integer;
        } else {
          text[i - 4] = std::string(v.bytes);
        }
      }
      int64_t memind = number[1];
      if (memind < 0) continue;
      int offset = static_cast<int>(memind % 100);
      int period = static_cast<int>(number[2]);
      int64_t line_code = memind / 100;
      Param1 p{static_cast<int>(number[0]), static_cast<int>(number[3]), text[0]};
      const std::string& serial = text[1];
      if (!UsableSerial(serial)) continue;
      bool daily = offset == model_.daily_offset && period == 1;
      bool slots = offset == model_.slots_offset && period == model_.slot_seconds;
      bool direction = model_.first_direction >= 0 && offset >= model_.first_direction &&
                       offset < model_.first_direction + kDirections && period == 0;
      if (!daily && !slots && !direction) continue;
      if (devices.empty() || devices.back().serial != serial) devices.push_back({serial, text[2], {}});
      Line& line = devices.back().lines[line_code];
      if (daily) {
        line.daily = p;
        line.has_daily = true;
      } else if (slots) {
        line.slots = p;
        line.has_slots = true;
      } else {
        line.directions[offset - model_.first_direction] = p;
      }
    }
    if (r < 0) throw Failure("чтение конфигурации: " + c->conn.Error());
    return devices;
  }

  // The maket text of a device (UTF-8).
  std::string Maket(const Device& d) {
    char date[kFormatTimeSize];
    FormatTime(date, "%Y%m%d", day_);
    std::string text = "((//" + std::to_string(model_.code) + ":" + date + ":" + d.serial + "\"" +
                       Cleaned(d.name) + "\":++\r\n";
    size_t n = 0;
    for (const auto& [code, line] : d.lines) {
      text += "(" + std::to_string(code) + "\"" + Name(line) + "\"):";
      for (const std::string& field : Fields(line)) text += field + ":";
      if (++n == d.lines.size()) text += "==))";
      text += "\r\n";
    }
    return text;
  }

 private:
  std::string Name(const Line& line) {
    if (line.has_daily) return LineName(line.daily.name);
    if (line.has_slots) return LineName(line.slots.name);
    return line.directions.empty() ? std::string() : LineName(line.directions.begin()->second.name);
  }

  std::vector<std::string> Fields(const Line& line) {
    std::vector<std::string> fields;
    if (model_.first_direction >= 0) {
      int last = line.directions.empty() ? -1 : line.directions.rbegin()->first;
      for (int k = 0; k <= last; ++k) {
        auto it = line.directions.find(k);
        std::string field;
        if (it != line.directions.end()) {
          auto values = Values(it->second.objid, next_, next_ + 1);
          if (!values.empty()) field = NumberText(values.begin()->second);
          if (k == 0 && !field.empty()) field += Unit(it->second.dim);
        }
        fields.push_back(field);
      }
      return fields;
    }
    std::string daily;
    if (line.has_daily) {
      auto values = Values(line.daily.objid, day_, day_ + 1);
      if (!values.empty()) daily = NumberText(values.begin()->second) + Unit(line.daily.dim);
    }
    fields.push_back(daily);
    std::map<uint32_t, double> values;
    if (line.has_slots) values = Values(line.slots.objid, day_, next_);
    // Slots of the same local clock reading (the repeated hour) make one field.
    const uint32_t step = static_cast<uint32_t>(model_.slot_seconds);
    for (uint32_t t = day_; t < next_;) {
      int index = Second2Ind(t, model_.slot_seconds);
      double sum = 0;
      bool complete = true;
      for (; t < next_ && Second2Ind(t, model_.slot_seconds) == index; t += step) {
        auto it = values.find(t);
        if (it == values.end()) {
          complete = false;
        } else {
          sum += it->second;
        }
      }
      fields.push_back(complete ? NumberText(sum) : std::string());
    }
    return fields;
  }

  // "*<unit name>", or "" without a unit.
  std::string Unit(int dim) {
    if (dim <= 0) return "";
    auto it = units_.find(dim);
    if (it == units_.end()) {
      std::string name;
      if (auto c = odbc::LockConnection(job_.ConfigHandle())) {
        Statement st(c->conn);
        Param key[] = {Param::Int(dim)};
        CellValue v;
        if (st.Execute("SELECT Name FROM TB_Dim WHERE DimId=?", key) && st.Fetch() == 0 && st.Value(1, &v)) {
          name = Cleaned(std::string(v.bytes));
        }
      }
      it = units_.emplace(dim, name).first;
    }
    return it->second.empty() ? "" : "*" + it->second;
  }

  // The archive values of [from, to).
  std::map<uint32_t, double> Values(int objid, uint32_t from, uint32_t to) {
    auto c = odbc::LockConnection(job_.DataHandle());
    if (!c) throw Failure("архив не открывается");
    Statement st(c->conn);
    Param range[] = {Param::Int(objid), Param::Int(from), Param::Int(to)};
    if (!st.Execute("SELECT DT, Val FROM Trend WHERE ObjId=? AND DT>=? AND DT<? AND Val IS NOT NULL ORDER BY DT",
                    range)) {
      throw Failure("чтение архива: " + c->conn.Error());
    }
    std::map<uint32_t, double> values;
    int r;
    while ((r = st.Fetch()) == 0) {
      CellValue t, v;
      if (st.Value(1, &t) && st.Value(2, &v)) values[static_cast<uint32_t>(t.integer)] = v.real;
    }
    if (r < 0) throw Failure("чтение архива: " + c->conn.Error());
    return values;
  }

  Job& job_;
  const Model& model_;
  uint32_t day_, next_;
  std::map<int, std::string> units_;
};

// The fragment for the options (UTF-8) and the job's code.
int Fragment(Job& job, std::string* html) {
  std::string options = job.option_text();
  keyval items[32];
  if (Syntax(options.data(), items) < 0) throw Failure("ключи не читаются: '" + job.option_text() + "'");
  const char* code_text = GetPar(items, "CODE");
  const char* date_text = GetPar(items, "DATE");
  if (code_text == nullptr || code_text[0] == '\0') throw Failure("не задан код макета (CODE=)");
  char* end = nullptr;
  long code = std::strtol(code_text, &end, 10);
  const Model* model = nullptr;
  for (const Model& m : kModels) {
    if (*end == '\0' && m.code == code) model = &m;
  }
  if (model == nullptr) {
    throw Failure("Макет " + std::string(code_text) + " не поддерживается (известны 30817, 30917, 30818)");
  }
  uint32_t mark = ScanDate(date_text != nullptr ? date_text : "LASTDAY");
  if (mark == 0) throw Failure("не распознана дата '" + std::string(date_text) + "'");
  uint32_t day = ReduceSecond(mark, 1, 0);
  Generator generator(job, *model, day);
  std::vector<Device> devices = generator.Devices();
  char shown[kFormatTimeSize];
  FormatTime(shown, "%d.%m.%Y", day);
  if (devices.empty()) {
    *html += "<p>Макет " + std::to_string(code) + " за " + shown + ": в конфигурации нет его параметров</p>\n";
    return kFailed;
  }
  for (const Device& d : devices) {
    *html += "<p>Макет " + std::to_string(code) + " за " + shown + ", объект " + HtmlEscaped(d.serial) + "</p>\n";
    *html += "<pre>" + HtmlEscaped(generator.Maket(d)) + "</pre>\n";
    if (!job.Tick()) return kAborted;
  }
  job.Info("макет " + std::to_string(code) + " за " + shown + ": " + std::to_string(devices.size()) + " объектов");
  return kDone;
}

}  // namespace

int LayoutFragment(Job& job) {
  std::string html;
  int code;
  try {
    code = Fragment(job, &html);
  } catch (const Failure& f) {
    job.Error(f.text());
    html += "<p>ОШИБКА: " + HtmlEscaped(f.text()) + "</p>\n";
    code = kFailed;
  }
  if (code == kAborted) return kAborted;
  std::string bytes = Utf8ToCp1251(html);
  return WriteDocument(job, [&](XmlStream& out) {
    out.Raw(bytes);
    return code;
  });
}

}  // namespace vcore::xmljob
