// Converting a maket file into a data document (see maket_convert.h).
#include "utilities/Tarnwick/maket_convert.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "appbase/importer_frame/converter_run.h"
#include "common/base/textcode.h"
#include "common/xml/xmljob.h"
#include "platform/core/volmora.h"
#include "utilities/Tarnwick/maket_day.h"
#include "utilities/Tarnwick/maket_text.h"

using vcommon::zulxml;

namespace tarnwick {
namespace {

// Builds the document of one maket file. Run passes the first line that is not a ';' comment to
// Header, which sets the model, day and device that Line needs for each later data line. A problem
// with the file is thrown as an exception; what was added to the document until then stays in it,
// so Fail can add the reason and Save can still write it. One object serves one input, because the
// document and the header's state are never reset.
class Converter {
 public:
  // Options, codes and log are kept as references and must outlive the converter.
  Converter(const MaketOptions& options, LineCodes& codes, importer::ImporterLog& log)
      : options_(options), codes_(codes), log_(log) {
    auto nodes = vcommon::BuildData(doc_, true);
    data_ = nodes.data;
    log_node_ = nodes.log;
    select_ = nodes.select;
  }

  // The file's lines; returns the number of data lines converted.
  int Run(const std::string& input) {
    importer::MarkSource(doc_, data_, input);
    struct stat st {};
    std::ifstream in(input, std::ios::binary);
    if (!in || stat(input.c_str(), &st) != 0) throw MaketError("ошибка открытия вх. файла");
    if (static_cast<uint64_t>(st.st_size) > kMaxMaketBytes) {
      throw MaketError("файл длиннее " + std::to_string(kMaxMaketBytes) + " байт");
    }
    std::string raw;
    bool header = false;
    int lines = 0, number = 0;
    while (std::getline(in, raw)) {
      ++number;
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      // The limit counts the bytes as read, before ToUtf8 can lengthen the text.
      if (raw.size() > kMaxLineChars) {
        throw MaketError("строка " + std::to_string(number) + " длиннее " + std::to_string(kMaxLineChars) + " символов");
      }
      const std::string line = vcommon::ToUtf8(raw);
      // The line is logged before it is parsed, so a line that is then refused is already in the
      // document. The "%s" keeps percent signs in the data from acting as a format.
      doc_.AddMessage(log_node_, vcommon::kJobInf, "%s", line.c_str());
      if (!line.empty() && line[0] == ';') continue;
      // A blank line before the header is not skipped: it goes to ParseHeader, which refuses it.
      if (!header) {
        Header(line);
        header = true;
      } else if (!BlankLine(line)) {
        // Skipped lines are not counted, so a file whose lines are all skipped ends as one without
        // data.
        if (Line(ParseDataLine(line))) ++lines;
      }
    }
    if (!header) throw MaketError("error while read 1st line");
    return lines;
  }

  void Fail(const std::string& text) { vcommon::AddJobError(doc_, log_node_, text.c_str()); }

  // Replaces the output (the file loop has taken it for this input).
  int Save(const std::string& output, std::string* error) {
    if (doc_.Save2File(output.c_str(), "windows-1251") != 1) {
      *error = "не записывается " + output + ": " + doc_.ErrorText();
      return -1;
    }
    return 1;
  }

 private:
  void Header(const std::string& line) {
    time_t now = options_.today != 0 ? options_.today : time(nullptr);
    struct tm today {};
    localtime_r(&now, &today);
    MaketHeader h = ParseHeader(line, today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    model_ = h.model;
    // The model and the day are checked before JobDevice is called, so a refused header adds no
    // device.
    if (model_ != 30817 && model_ != 30917 && model_ != 30818) {
      throw MaketError("Макет " + std::to_string(model_) + " не поддерживается в данной версии программы");
    }
    day_ = DayOf(h.year, h.month, h.day);
    device_ = vcommon::JobDevice(doc_, select_, h.Serial().c_str(), h.DeviceName().c_str());
  }

  // One data line: false when it was skipped.
  bool Line(const MaketLine& line) {
    std::string code = line.code;
    std::string replaced;
    // The lookup comes before any check, so a purely numeric code can be mapped as well. With the
    // pair A12 to 1207, the code A12 goes on as 1207.
    bool mapped = codes_.Replace(code, &replaced);
    if (mapped) code = replaced;
    // A code with a non-digit and no mapping ends the whole file, whereas a number that is too
    // large, below, costs only its own line. The template is added under the code as the file
    // gives it.
    if (code.find_first_not_of("0123456789") != std::string::npos) {
      codes_.AddTemplate(line.code);
      throw MaketError("В обозначении кода линии присутствует символ нецифра");
    }
    // The length test must stand before stoull, which would throw on a very long number. Mapped
    // codes passed the same limits in Load.
    if (!mapped && (code.size() > 8 || std::stoull(code) >= kLineLimit)) {
      codes_.AddTemplate(line.code);
      const std::string text = "Неправильный код линии (" + line.code +
                               ")! В файл tarnwick.xml занесён шаблон подстановки. Отредактируйте  его!\n";
      log_.Write(text);
      doc_.AddMessage(log_node_, vcommon::kJobWarn, "%s", text.c_str());
      return false;
    }
    const uint32_t base = static_cast<uint32_t>(std::stoul(code)) * 100;
    if (model_ == 30818) {
      Directions(line, base);
    } else {
      const int per_hour = model_ == 30917 ? 2 : 1;
      const uint32_t offset = model_ == 30917 ? 10 : 0;
      // A wrong number of intervals throws here, before any point of this line is created.
      std::vector<std::string> fields = ArrangeIntervals(line.values, day_, per_hour, AutumnMode(options_.modes));
      const std::string model = std::to_string(model_);
      xmlNodePtr daily = Par(base + offset, "1", line.name + " (макет " + model + ") : потребление за сутки", line.unit);
      Value(daily, day_.start, fields[0]);
      xmlNodePtr slots = per_hour == 1 ? Par(base + offset + 1, "3600", line.name + " (макет 30817) : Почасовой ГН", "")
                                       : Par(base + offset + 1, "1800", line.code + " (макет 30917) : Получасовой ГН", "");
      for (size_t j = 1; j < fields.size(); ++j) {
        // Marks count elapsed seconds from midnight, so days of 23 and 25 hours need no special
        // case. With half-hours, j = 4 gives 3 * 3600 / 2 = 5400, the slot starting 90 minutes
        // into the day.
        Value(slots, day_.start + static_cast<uint32_t>((j - 1) * 3600 / per_hour), fields[j]);
      }
    }
    return true;
  }

  void Directions(const MaketLine& line, uint32_t base) {
    size_t count = line.values.size();
    if (count > 10) {
      log_.Write("Внимание! Строка данных макета 30818 содержит более 10 значений\n");
      doc_.AddMessage(log_node_, vcommon::kJobWarn, "%s", "Строка данных макета 30818 содержит более 10 значений");
      // The cut keeps the offsets within 20 to 29; the first ten values are still stored.
      count = 10;
    }
    const uint32_t t = (options_.modes & 1) ? day_.start : ReduceSecond(day_.start, 1, 1);
    for (size_t k = 0; k < count; ++k) {
      // The offset follows the field's position, so an empty second field leaves point 21 without
      // a value and the third still goes to 22.
      xmlNodePtr par = Par(base + 20 + static_cast<uint32_t>(k), "0",
                           line.name + " (макет 30818) : направление учёта " + std::to_string(k + 1), line.unit);
      Value(par, t, line.values[k]);
    }
  }

  xmlNodePtr Par(uint32_t memind, const char* period, const std::string& name, const std::string& dim) {
    xmlNodePtr par = vcommon::JobPar(doc_, device_, memind);
    doc_.SetPropA(par, "period", period);
    doc_.SetPropA(par, "name", name.c_str());
    if (!dim.empty()) doc_.SetPropA(par, "dim", dim.c_str());
    return par;
  }

  // A value at its mark (the time text written in UTC, one value per time); empty fields none.
  void Value(xmlNodePtr par, uint32_t t, const std::string& value) {
    if (value.empty()) return;
    vcommon::AddJobValue(doc_, par, t, FieldValue(value), nullptr, true);
  }

  const MaketOptions& options_;
  LineCodes& codes_;
  importer::ImporterLog& log_;
  zulxml doc_;
  xmlNodePtr data_ = nullptr, log_node_ = nullptr, select_ = nullptr, device_ = nullptr;
  int model_ = 0;
  MaketDay day_;
};

}  // namespace

int ConvertMaket(const std::string& input, const std::string& output, const MaketOptions& options, LineCodes& codes,
                 importer::ImporterLog& log, std::string* error) {
  // Made outside the try block, so that the document survives an exception for Fail and Save.
  Converter converter(options, codes, log);
  int result;
  try {
    result = converter.Run(input) > 0 ? 1 : 0;
    if (result == 0) *error = "в файле нет строк данных";
  } catch (const std::exception& e) {
    *error = e.what();
    converter.Fail(*error);
    result = -1;
  }
  std::string save_error;
  // A failed write overrides the earlier result and its error text, even for a file that converted
  // well.
  if (converter.Save(output, &save_error) != 1) {
    *error = save_error;
    return -1;
  }
  return result;
}

}  // namespace tarnwick
