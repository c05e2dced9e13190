// Converting a meter's XML export into a data document (see metering_convert.h).
#include "utilities/Orrisdane/metering_convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "appbase/importer_frame/converter_run.h"
#include "common/time/timemod.h"
#include "common/xml/xmljob.h"
#include "common/xml/xmlread.h"
#include "platform/core/volmora.h"
#include "utilities/Orrisdane/type_names.h"

using vcommon::zulxml;

namespace orrisdane {
namespace {

// Limit for the attribute texts taken over and for the text of a Value: 63 passes, 64 is refused.
constexpr size_t kMaxText = 63;

// Thrown by any step that cannot accept the input. It ends the conversion of the whole file, and
// ConvertMetering turns its text into the error.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The type is tested first because a walk over siblings also meets text nodes and comments.
bool Named(xmlNodePtr node, const char* name) {
  return node->type == XML_ELEMENT_NODE && std::strcmp(zulxml::Name(node), name) == 0;
}

// Converts one input. The output document is built in the constructor, before the input is
// touched, so that Fail and Save work even when Run refuses the file at its first check.
class Converter {
 public:
  Converter() {
    out_.SetCP("CP1251");
    auto nodes = vcommon::BuildData(out_, true);
    data_ = nodes.data;
    log_ = nodes.log;
    select_ = nodes.select;
  }

  void Run(const std::string& input) {
    importer::MarkSource(out_, data_, input);
    struct stat st {};
    if (stat(input.c_str(), &st) != 0) throw Refused("ошибка открытия вх. файла");
    // The size is checked before parsing, so an oversized export is never loaded.
    if (static_cast<uint64_t>(st.st_size) > kMaxExportBytes) {
      throw Refused("файл длиннее " + std::to_string(kMaxExportBytes) + " байт");
    }
    std::string parse_error;
    xmlDocPtr doc = vcommon::XmlParseFile(input.c_str(), &parse_error);
    // A document without a root is refused as well; it is freed here because the throw comes
    // before it is handed to the zulxml object.
    if (doc == nullptr || xmlDocGetRootElement(doc) == nullptr) {
      if (doc != nullptr) xmlFreeDoc(doc);
      throw Refused("не XML-документ" + (parse_error.empty() ? std::string() : ": " + parse_error));
    }
    zulxml in(doc, zulxml::Name(xmlDocGetRootElement(doc)));
    // in_ points to a local object and is valid only while the blocks are walked. After a throw it
    // is not reset, so Fail and Save, which run later, must keep to out_ and log_.
    in_ = &in;
    int blocks = 0;
    for (xmlNodePtr n = zulxml::Children(in.Root()); n != nullptr; n = n->next) {
      if (Named(n, "CumulativeData")) {
        ++blocks;
        Cumulative(n);
      } else if (Named(n, "BillingData")) {
        ++blocks;
        Billing(n);
      }
    }
    in_ = nullptr;
    // Blocks are counted, not values: a file whose only block is empty still converts.
    if (blocks == 0) throw Refused("в документе нет блоков 'CumulativeData' и 'BillingData'");
  }

  void Fail(const std::string& text) { vcommon::AddJobError(out_, log_, text.c_str()); }

  // Replaces the output (the file loop has taken it for this input).
  int Save(const std::string& output, std::string* error) {
    if (out_.Save2File(output.c_str(), "windows-1251") != 1) {
      *error = "не записывается " + output + ": " + out_.ErrorText();
      return 0;
    }
    return 1;
  }

 private:
  // A key attribute that must be there (at most kMaxText characters).
  std::string Required(xmlNodePtr node, const char* name) {
    // Only a missing attribute is refused here. An empty one passes, and Par and Mark then reject
    // it for TypeId and DateTime.
    const char* value = in_->GetPropA(node, name);
    if (value == nullptr) {
      throw Refused(std::string("в тэге '") + zulxml::Name(node) + "' отсутствует ключевое свойство '" + name + "'");
    }
    return Bounded(value, node, name);
  }

  std::string Bounded(const char* value, xmlNodePtr node, const char* name) {
    std::string text = value;
    if (text.size() > kMaxText) {
      throw Refused(std::string("в тэге '") + zulxml::Name(node) + "' свойство '" + name + "' длиннее " +
                    std::to_string(kMaxText) + " символов");
    }
    return text;
  }

  xmlNodePtr Device(xmlNodePtr block) {
    return vcommon::JobDevice(out_, select_, ("OrrisXML" + Required(block, "MeterId")).c_str());
  }

  // The "par" of a TypeId; `channel`: a load-profile channel (its period written).
  xmlNodePtr Par(xmlNodePtr device, xmlNodePtr node, bool channel) {
    std::string id = Required(node, "TypeId");
    char* end = nullptr;
    errno = 0;
    long type_id = std::strtol(id.c_str(), &end, 10);
    // The whole text must be a number that fits an int: "12a" leaves a rest and 2147483648 is one
    // too large. errno was cleared because strtol sets it only on failure.
    if (id.empty() || *end != '\0' || errno != 0 || type_id < 0 || type_id > 0x7FFFFFFF) {
      throw Refused("в тэге '" + std::string(zulxml::Name(node)) + "' свойство 'TypeId' не число: '" + id + "'");
    }
    std::string name;
    const TypeIdRow* row = TypeIdName(static_cast<int>(type_id), &name);
    xmlNodePtr par = vcommon::JobPar(out_, device, static_cast<uint32_t>(type_id));
    out_.SetPropA(par, "name", name.c_str());
    if (const char* dim = in_->GetPropA(node, "Dim")) out_.SetPropA(par, "unit", Bounded(dim, node, "Dim").c_str());
    // A TypeId the table does not know is no interval channel.
    if (channel) out_.SetPropA(par, "period", row != nullptr && row->period_minutes != 0 ? 1800 : 0);
    return par;
  }

  // The mark of a DateTime attribute.
  uint32_t Mark(xmlNodePtr node, int summer, bool use_summer) {
    std::string text = Required(node, "DateTime");
    // Parts that are absent stay 0: "01.02.2024" fills three fields and means midnight, and
    // "01.02.2024 10:30" fills five and leaves the seconds at 0.
    int f[6] = {0, 0, 0, 0, 0, 0};
    int n = std::sscanf(text.c_str(), "%d.%d.%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    uint32_t mark = 0;
    if (n >= 3 && f[0] >= 1 && f[0] <= 31 && f[1] >= 1 && f[1] <= 12 && f[3] >= 0 && f[3] <= 24 && f[4] >= 0 &&
        f[4] <= 59 && f[5] >= 0 && f[5] <= 59) {
      mark = use_summer ? vcommon::MakeSec2(f[2], f[1], f[0], f[3], f[4], f[5], summer)
                        : vcommon::MakeSec(f[2], f[1], f[0], f[3], f[4], f[5]);
    }
    // A 0 covers both a text that failed the range check and one for which MakeSec or MakeSec2
    // returned 0.
    if (mark == 0) throw Refused("в тэге '" + std::string(zulxml::Name(node)) + "' неверное время '" + text + "'");
    return mark;
  }

  void Value(xmlNodePtr par, xmlNodePtr node, uint32_t mark) {
    char* content = zulxml::GetContent(node);
    std::string text = content != nullptr ? content : "";
    // The content is a separate allocation, released as soon as it is copied, so the throws below
    // cannot leak it.
    if (content != nullptr) xmlFree(content);
    size_t from = text.find_first_not_of(" \t\r\n"), to = text.find_last_not_of(" \t\r\n");
    text = from == std::string::npos ? "" : text.substr(from, to - from + 1);
    if (text.empty()) throw Refused("в тэге 'Value' отсутствует контент (данные)");
    if (text.size() > kMaxText) throw Refused("в тэге 'Value' значение длиннее " + std::to_string(kMaxText) + " символов");
    // A decimal comma becomes a point for strtod: "12,5" is read as 12.5, while "1,234.5" turns
    // into "1.234.5" and is refused.
    for (char& ch : text) {
      if (ch == ',') ch = '.';
    }
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan" without an error, so finiteness needs its own test.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) {
      throw Refused("в тэге 'Value' значение '" + text + "' не число");
    }
    vcommon::AddJobValue(out_, par, mark, v, "O", true);
  }

  // Walks DataBlock, Channel and Value. The Status of a DataBlock applies to all marks below it,
  // and each Channel names its parameter through Par.
  void Cumulative(xmlNodePtr block) {
    xmlNodePtr device = Device(block);
    for (xmlNodePtr b = zulxml::Children(block); b != nullptr; b = b->next) {
      if (!Named(b, "DataBlock")) continue;
      // Stays -1 when the block has no Status; otherwise it becomes 0 or 1.
      int summer = -1;
      if (const char* status = in_->GetPropA(b, "Status")) {
        char* end = nullptr;
        errno = 0;
        unsigned long word = std::strtoul(status, &end, 16);
        // The test for an empty text is needed because strtoul then stops at the terminator and
        // *end alone would look like a full read.
        if (*status == '\0' || *end != '\0' || errno != 0) {
          throw Refused("в тэге 'DataBlock' свойство 'Status' не шестнадцатеричное число: '" +
                        Bounded(status, b, "Status") + "'");
        }
        // Takes bit 3 of the hexadecimal word: "0008" gives 1, "0010" gives 0.
        summer = (word >> 3) & 1;
      }
      for (xmlNodePtr c = zulxml::Children(b); c != nullptr; c = c->next) {
        if (!Named(c, "Channel")) continue;
        xmlNodePtr par = Par(device, c, true);
        double period = 0;
        // Reads back what Par wrote: 1800 for any TypeId whose table row has a non-zero period,
        // else 0. Only marks of the former go through ReduceSecond.
        out_.GetPropA(par, "period", &period);
        for (xmlNodePtr v = zulxml::Children(c); v != nullptr; v = v->next) {
          if (!Named(v, "Value")) continue;
          uint32_t mark = Mark(v, summer, true);
          if (period == 1800) mark = ReduceSecond(mark, 1800, -1);
          Value(par, v, mark);
        }
      }
    }
  }

  // Here the time stands on the Values or SavedValues element and holds for every Value in it,
  // while each Value carries its own TypeId. In a Channel it is the other way round.
  void Billing(xmlNodePtr block) {
    xmlNodePtr device = Device(block);
    for (xmlNodePtr s = zulxml::Children(block); s != nullptr; s = s->next) {
      if (!Named(s, "Values") && !Named(s, "SavedValues")) continue;
      uint32_t mark = Mark(s, -1, false);
      for (xmlNodePtr v = zulxml::Children(s); v != nullptr; v = v->next) {
        if (Named(v, "Value")) Value(Par(device, v, false), v, mark);
      }
    }
  }

  zulxml out_;
  zulxml* in_ = nullptr;
  xmlNodePtr data_ = nullptr, log_ = nullptr, select_ = nullptr;
};

}  // namespace

// Returns 1 when converted and saved, else 0. A refused input still produces an output document:
// it holds the error, along with whatever was added before the refusal.
int ConvertMetering(const std::string& input, const std::string& output, std::string* error) {
  Converter converter;
  int result = 1;
  try {
    converter.Run(input);
  } catch (const std::exception& e) {
    *error = e.what();
    converter.Fail(*error);
    result = 0;
  }
  // Kept apart from error, so the reason of a refusal survives a successful save; a failed save
  // replaces it.
  std::string save_error;
  if (converter.Save(output, &save_error) != 1) {
    *error = save_error;
    return 0;
  }
  return result;
}

}  // namespace orrisdane
