// Actions, option keys and progress texts of XML jobs.
#include "common/xml/xmljob_texts.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "common/base/keyval.h"
#include "platform/os/ascii_text.h"

namespace vcommon {

namespace {

// A whole text read as a decimal integer.
template <class T>
bool ReadInteger(const char* text, T* value) {
  if (text == nullptr || *text == '\0') return false;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, *value);
  // "12x" returns false but has already stored 12 in `value`, so a caller needing a default must
  // set it again. Leading blanks, a plus sign and numbers out of range for T fail too.
  return ec == std::errc() && stop == end;
}

// Parses a parameter string held in `copy`; the items live as long as `copy`.
std::vector<keyval> Items(std::string* copy, int* count) {
  // One entry for each "=" and two spare: "DEV=17 CODE=3" gets room for four. Readers of the list
  // stop at an entry with a null key.
  size_t capacity = 2;
  for (char c : *copy) capacity += c == '=' ? 1 : 0;
  std::vector<keyval> items(capacity);
  *count = Syntax(copy->data(), items.data(), items.size());
  return items;
}

// A value as a parameter string holds it: quoted when it has a separator or a quote in it.
std::string Value(const std::string& value) {
  // An empty value is quoted as well, so that something stands after the "=".
  if (value.find_first_of(" \t&,;\"=") == std::string::npos && !value.empty()) return value;
  return "\"" + value + "\"";
}

}  // namespace

const char* XmlActionName(int action) {
  switch (action) {
    case kXmlExportData: return "Экспорт данных";
    case kXmlExportConfig: return "Экспорт конфигурации";
    case kXmlReplaceConfig: return "Замена конфигурации";
    case kXmlImportData: return "Импорт данных";
    case kXmlPoll: return "Опрос устройств";
    case kXmlRecalculate: return "Обновление данных";
    case kXmlDelete: return "Удаление данных";
    case kXmlRunProgram: return "Запуск программы";
    case kXmlExportDataNew: return "Экспорт данных (new)";
    case kXmlArchive: return "Архивирование БД";
    // Callers must be ready for NULL with an unknown action number.
    default: return nullptr;
  }
}

JobProgress ParseJobProgress(const char* text) {
  JobProgress progress;
  if (text == nullptr || *text == '\0' || std::strcmp(text, "\n") == 0) return progress;
  // Log is the fallback kind. It is set with the whole text first, so each early return below that
  // finds a malformed message still delivers the line as log text.
  progress.kind = JobProgressKind::kLog;
  progress.text = text;
  if (vos::StartsWith(text, "STATE=")) {
    progress.kind = JobProgressKind::kState;
    // Skips the 6 characters of "STATE="; the rest is taken as it stands, without the key parser,
    // so blanks and "=" in a status survive.
    progress.text = text + 6;
    return progress;
  }
  if (!vos::StartsWith(text, "DEV=") && !vos::StartsWith(text, "SESLIM=")) return progress;
  std::string copy = text;
  int count = 0;
  std::vector<keyval> items = Items(&copy, &count);
  if (vos::StartsWith(text, "DEV=")) {
    const char* serial = GetPar(items.data(), "DEV");
    if (serial == nullptr || *serial == '\0') return progress;
    long code = 0;
    // A missing or malformed CODE counts as 0 and the device message stays valid; "DEV=17 CODE=3"
    // gives the text "17" and the number 3.
    if (!ReadInteger(GetPar(items.data(), "CODE"), &code)) code = 0;
    progress.kind = JobProgressKind::kDevice;
    progress.text = serial;
    progress.number = code;
  } else {
    long seconds = 0;
    // Unlike CODE, an unreadable limit turns the message back into a plain log line.
    if (!ReadInteger(GetPar(items.data(), "SESLIM"), &seconds)) return progress;
    progress.kind = JobProgressKind::kSessionLimit;
    progress.text.clear();
    progress.number = seconds;
  }
  return progress;
}

std::string JobStateText(const std::string& status) { return "STATE=" + status; }

std::string JobDeviceText(const std::string& serialnumb, int code) {
  // The serial number goes through Value because ParseJobProgress splits this text into keys
  // again; "A 1" is written as "\"A 1\"".
  return "DEV=" + Value(serialnumb) + " CODE=" + std::to_string(code);
}

std::string JobSessionLimitText(long seconds) { return "SESLIM=" + std::to_string(seconds); }

int ParseJobOptions(const char* text, JobOptions* options, std::string* error) {
  *options = JobOptions();
  // No text is a success with the defaults, which are set before this test.
  if (text == nullptr || *text == '\0') return 1;
  std::string copy = text;
  int count = 0;
  std::vector<keyval> items = Items(&copy, &count);
  if (count < 0) {
    if (error != nullptr) *error = std::string("options are no KEY=VALUE list: ") + text;
    return 0;
  }
  for (const keyval* kv = items.data(); kv->key != nullptr; ++kv) {
    std::string_view key = kv->key;
    bool number_ok = true;
    if (key == "FROM") {
      options->from = kv->val;
    } else if (key == "TO") {
      options->to = kv->val;
    } else if (key == "SERVER") {
      options->server = kv->val;
    } else if (key == "EXCLUDE") {
      // A later EXCLUDE replaces the list of an earlier one instead of adding to it.
      options->exclude.clear();
      std::string_view list = kv->val;
      while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view serial = list.substr(0, comma);
        // Empty pieces are dropped, so "17,,18," gives 17 and 18.
        if (!serial.empty()) options->exclude.emplace_back(serial);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    } else if (key == "FINFO" || key == "FALLPAR" || key == "ACTION" || key == "FSMART") {
      int value = 0;
      number_ok = ReadInteger(kv->val, &value);
      // The reference picks the target once for four keys. A slot stays empty when its key is
      // absent, which keeps "not given" apart from 0.
      std::optional<int>& slot = key == "FINFO"     ? options->finfo
                                 : key == "FALLPAR" ? options->fallpar
                                 : key == "ACTION"  ? options->action
                                                    : options->fsmart;
      if (number_ok) slot = value;
    } else if (key == "LIMIT") {
      long value = 0;
      number_ok = ReadInteger(kv->val, &value);
      if (number_ok) options->limit = value;
    }
    // The first bad number ends the reading, and options read before it stay set. Unknown keys
    // reach this point with number_ok still true and are passed over.
    if (!number_ok) {
      if (error != nullptr)
        *error = std::string(kv->key) + "= needs a number, not '" + kv->val + "'";
      return 0;
    }
  }
  return 1;
}

void AddJobExclude(std::string* options, const std::vector<std::string>& serials) {
  // Without serials the options stay untouched, with no empty EXCLUDE added.
  if (serials.empty()) return;
  std::string list;
  for (const std::string& s : serials) list += (list.empty() ? "" : ",") + s;
  // The blank separates the new key from the one before: "FROM=DAY2" with 17 and 18 becomes
  // FROM=DAY2 EXCLUDE="17,18". The quotes keep the comma list together as one value.
  if (!options->empty()) *options += ' ';
  *options += "EXCLUDE=\"" + list + "\"";
}

}  // namespace vcommon
