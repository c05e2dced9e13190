// The log view's data (see log_view_model.h).
#include "shell/log_view_model.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cstring>
#include <string>

#include "appbase/configuration/config_objects.h"
#include "common/base/textcode.h"
#include "components/app/application.h"
#include "components/data/kinds.h"
#include "platform/core/volmora.h"
#include "platform/os/file_io.h"

namespace stavlin {
namespace {

// Gathers the protocol entries of one device or job and reads a single protocol on demand.
// Activate comes first: it takes the caption and parameters from VolmoraCNF, switches the same db_
// to Volmora, and builds the entries, their order and the row to preselect. Show takes an index
// into those entries, remembers it as selected and copies the protocol into a temporary file,
// falling back to a session line when there is none to show. Save relies on what Show left behind:
// the temporary file for type 1, the caller's lines otherwise.
constexpr uint32_t kHundredDays = 8640000, kTenDays = 864000, kSessionSpan = 20000;
// 64 shifted left by 20 is 67108864 bytes (64 MiB), the limit handed to the file reader both for
// showing and for saving.
constexpr size_t kMaxProtocolBytes = 64u << 20;

// An oid of 0 and a refused Trend call both give an empty list, so callers cannot tell them from a
// trend without values. Fetch returns 0 for as long as there is a row.
std::vector<std::pair<uint32_t, double>> ReadTrend(vgui::TVolmora& db, uint32_t oid, uint32_t from, uint32_t to) {
  std::vector<std::pair<uint32_t, double>> values;
  if (oid == 0 || !db.Trend(oid, from, to, 0)) return values;
  while (db.Fetch() == 0) values.emplace_back(static_cast<uint32_t>(db.GetInt(1)), db.GetDbl(2));
  return values;
}

// An empty file and a failed read both return an empty string; only a filled error tells them
// apart, so the caller must pass in an empty one.
QString FileText(const QString& file, QString* error) {
  std::string bytes;
  int rc = vos::ReadWholeFile(file.toStdString(), kMaxProtocolBytes, &bytes);
  if (rc != 0) {
    *error = QString::fromLocal8Bit(std::strerror(rc));
    return {};
  }
  return QString::fromStdString(vcommon::ToUtf8(bytes));
}

}  // namespace

LogViewModel::LogViewModel() = default;

// The entries, order and selection are assigned at the very end, so a read that throws leaves the
// previous ones in place, while the caption and warning have already been reset.
void LogViewModel::Activate(const LogViewInput& input) {
  session_parameter_ = 0;
  caption_.clear();
  warning_.clear();
  db_.Close();
  db_.Server = input.server;
  db_.Open(QStringLiteral("VolmoraCNF"));
  uint32_t kind = vgui::KindOf(input.oid), row = vgui::RowOf(input.oid);
  bool device = kind == vgui::okDevice;
  int connection = 0;
  if (device) {
    warning_ = QStringLiteral(
        "ВНИМАНИЕ! Доп.информацию об опросе устройства можно просмотреть в свойствах заданий на опрос, кнопка "
        "\"Просмотр протоколов работы\"");
    // Fetched now, while the configuration database is open, for the session line that Show builds
    // later. For a job it stays 0, and ReadTrend then returns no marks.
    session_parameter_ = static_cast<int>(vapp::config::DeviceParameter(db_.Database(), row, 501));
    db_.ExecuteBound(QStringLiteral("SELECT ConnId,Name,SerialNumb FROM TB_Devices WHERE DevId=?"), {row});
    if (db_.Fetch() == 0) {
      connection = db_.GetInt(1);
      caption_ = QStringLiteral("Протоколы опроса %1 [%2:%3]").arg(db_.GetString(2)).arg(row).arg(db_.GetString(3));
    }
  } else if (kind == vgui::okJob) {
    warning_ = QStringLiteral(
        "ВНИМАНИЕ! Глубина хранения протоколов задаётся в "
        "\"VolmoraЖурнал->Диагностика->VOLMORAHOST->DISP->StoreLog\"");
    db_.ExecuteBound(QStringLiteral("SELECT ShName,Name FROM TB_Sheduler WHERE DispId=?"), {row});
    if (db_.Fetch() == 0)
      caption_ = QStringLiteral("Протоколы задания [%1] %2").arg(db_.GetString(1), db_.GetString(2));
  }

  db_.Close();
  db_.Open(QStringLiteral("Volmora"));
  std::vector<PollResult> polls;
  if (device) {
    uint32_t today = ReduceSecond(static_cast<uint32_t>(QDateTime::currentSecsSinceEpoch()), 1, 0);
    // The range runs from 100 days (100 * 86400 = 8640000 seconds) before today to 10 days after
    // it, so results stamped somewhat ahead are still read.
    for (auto [mark, value] :
         ReadTrend(db_, static_cast<uint32_t>(input.poll_parameter), today - kHundredDays, today + kTenDays)) {
      polls.push_back({mark, value});
    }
    // A device's rows in Logs are keyed by the bare row number and those of its connection by
    // okConnection plus ConnId: device 7 on connection 3 asks for 7 and okConnection + 3. Other
    // objects are looked up by their whole oid.
    db_.ExecuteBound(QStringLiteral("SELECT DevId,ExCode,DT,LogType FROM Logs WHERE DevId=? OR DevId=?"),
                     {row, vgui::okConnection + static_cast<uint32_t>(connection)});
  } else {
    db_.ExecuteBound(QStringLiteral("SELECT DevId,ExCode,DT,LogType FROM Logs WHERE DevId=?"), {input.oid});
  }
  std::vector<LogRow> rows;
  while (db_.Fetch() == 0) {
    rows.push_back(
        {static_cast<uint32_t>(db_.GetInt(1)), db_.GetInt(2), static_cast<uint32_t>(db_.GetInt(3)), db_.GetInt(4)});
  }
  entries_ = MergeEntries(polls, rows, device);
  order_ = NewestFirst(entries_);
  // The namespace is spelled out because the member function of the same name would otherwise hide
  // the free one.
  preselected_ = stavlin::PreselectedRow(entries_, order_, input.mark);
  selected_ = -1;
}

QString LogViewModel::ProtocolFile() const { return protocol_ ? protocol_->fileName() : QString(); }

LogViewModel::Shown LogViewModel::Show(int entry) {
  Shown shown;
  // A bad index returns an empty result and leaves the earlier selection standing.
  if (entry < 0 || entry >= static_cast<int>(entries_.size())) return shown;
  selected_ = entry;
  LogEntry& e = entries_[entry];
  try {
    db_.Open(QStringLiteral("Volmora"));
  } catch (const vapp::DbError& failure) {
    shown.error = QString::fromUtf8(failure.what());
  }
  // Source 0, or a database that did not open, skips the protocol and goes on to the session line.
  if (e.source != 0 && shown.error.isEmpty()) {
    if (!protocol_) {
      // A file of this view alone, in the pattern folder: two shells never share it.
      QString folder = vgui::Application::Setting(QStringLiteral("PattPath"));
      QDir().mkpath(folder);
      protocol_ = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("stavlin-XXXXXX.tmp")));
      if (!protocol_->open()) shown.error = protocol_->errorString();
      // Opening created the file and fixed its unique name. Closing keeps it on disk, so the
      // database call can fill it by path; it is removed together with the QTemporaryFile object.
      protocol_->close();
    }
    const QString sql = QStringLiteral("SELECT LogData FROM Logs WHERE (DevId=?) AND (DT=?) AND (LOGTYPE=?)");
    try {
      if (shown.error.isEmpty()) db_.GetFileBound(sql, {e.source, e.mark, e.type}, protocol_->fileName());
    } catch (const vapp::DbError& failure) {
      shown.error = QString::fromUtf8(failure.what());
    }
    if (shown.error.isEmpty()) {
      QString text = FileText(protocol_->fileName(), &shown.error);
      if (shown.error.isEmpty()) {
        shown.xml = e.type == 1;
        if (shown.xml) {
          shown.text = LayOutXml(text);
        } else {
          // Lines as the host wrote them, whatever their ends.
          text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
          // Pairs are replaced before lone carriage returns, or one CRLF would become two line
          // ends. Dropping a single final newline makes "a\nb\n" show as two lines without an
          // empty third.
          if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
          shown.text = text;
        }
        return shown;
      }
    }
  }
  // The entry is a reference, so the -1 stays in entries_ and Save will write the shown lines
  // instead of copying the temporary file.
  e.type = -1;  // no protocol to show: the session line instead
  std::vector<uint32_t> marks;
  try {
    // The search covers 20000 seconds from the entry's mark, a little over five and a half hours.
    for (auto [mark, value] : ReadTrend(db_, static_cast<uint32_t>(session_parameter_), e.mark, e.mark + kSessionSpan)) {
      (void)value;
      marks.push_back(mark);
    }
  } catch (const vapp::DbError& failure) {
    // The first failure is kept, since it tells why the protocol itself is not there.
    if (shown.error.isEmpty()) shown.error = QString::fromUtf8(failure.what());
  }
  shown.text = SessionLine(e.mark, marks);
  return shown;
}

bool LogViewModel::Save(const QStringList& shown_lines, const QString& target, QString* reason) const {
  if (selected_ < 0 || selected_ >= static_cast<int>(entries_.size())) return false;
  std::string bytes;
  // The temporary file still holds the document as it was read; the laid-out text on screen is for
  // viewing only.
  if (entries_[selected_].type == 1) {
    int rc = vos::ReadWholeFile(ProtocolFile().toStdString(), kMaxProtocolBytes, &bytes);
    if (rc != 0) {
      *reason = QString::fromLocal8Bit(std::strerror(rc));
      return false;
    }
  } else {
    bytes = TextFileBytes(shown_lines).toStdString();
  }
  int rc = vos::ReplaceFile(target.toStdString(), bytes, 0644);
  if (rc != 0) {
    *reason = QString::fromLocal8Bit(std::strerror(rc));
    return false;
  }
  return true;
}

// Copies the document token by token through an indenting writer. Any parse error discards the
// partial output and returns the input unchanged, so a damaged document can still be read in full.
QString LayOutXml(const QString& text) {
  QXmlStreamReader reader(text);
  QString out;
  QXmlStreamWriter writer(&out);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.hasError()) return text;
    // Whitespace between elements is dropped so that the source's own line breaks do not mix with
    // the writer's indentation: "<a> <b/> </a>" puts b on its own line, two spaces in.
    if (reader.isWhitespace()) continue;
    if (reader.isStartDocument()) {
      writer.writeStartDocument(reader.documentVersion().toString());
      continue;
    }
    writer.writeCurrentToken(reader);
  }
  return out;
}

}  // namespace stavlin
