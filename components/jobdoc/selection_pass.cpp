// The selection pass of the job document editor (see selection_pass.h).
#include "components/jobdoc/selection_pass.h"

#include <QStringList>

#include "appbase/db/volmora_db.h"
#include "platform/core/db/odbc_connection.h"
#include "platform/core/volmora.h"

namespace vjobdoc {

using vapp::volmora;

namespace {

using vcore::odbc::Param;

constexpr uint32_t kJobKind = 0x60000000;

struct ServerMatch {
  QString wanted;
  QString found;
};

int MatchServer(const char* record, void* context) {
  auto* m = static_cast<ServerMatch*>(context);
  QString name = QString::fromUtf8(record).trimmed();
  if (name.compare(m->wanted, Qt::CaseInsensitive) == 0) {
    m->found = name.toUpper();
    return 0;
  }
  return 1;
}

std::string Source(const QString& server) { return ("$" + server + "$VolmoraCNF").toStdString(); }

}  // namespace

SelectionPass::SelectionPass(JobDocument& doc, int disp_id, QString job_source)
    : doc_(doc), disp_id_(disp_id), job_source_(std::move(job_source)) {}

SelectionPass::Start SelectionPass::Begin() {
  Start start;
  chosen_.clear();
  if (doc_.SelectNode() == nullptr && doc_.Kind() != 1) {
    start.error = QStringLiteral("Документ не является запросом (query): выбирать в нём нечего");
    return start;
  }
  if (auto serverto = doc_.ServerTo()) {
    QByteArray name = serverto->toUtf8();
    ServerMatch m{*serverto, {}};
    VolmoraEnum2(MatchServer, 1, name.data(), &m);
    if (m.found.isEmpty()) {
      start.warning = UnknownServerWarning(*serverto);
    } else {
      start.server = m.found;
    }
  }
  JobDocument::Taken taken = doc_.TakeSelection();
  if (!taken.error.isEmpty()) {
    start.error = taken.error;
    return start;
  }
  volmora db;
  db.SetThrow(false);
  if (db.Open(Source(start.server).c_str()) == 0) {
    start.error = QString::fromUtf8(db.ErrorText());
    return start;
  }
  for (const SelectedDevice& device : taken.devices) {
    std::string serial = device.serial.toStdString();
    Param p[] = {Param::Text(serial)};
    if (db.ExecuteBound("SELECT TB_Objects.ObjId,TB_Objects.MemInd FROM TB_Objects,TB_Devices WHERE "
                        "(TB_Objects.DevId=TB_Devices.DevId) AND (TB_Devices.SerialNumb=?)",
                        p, 1) == 0) {
      start.error = QString::fromUtf8(db.ErrorText());
      return start;
    }
    std::vector<std::pair<int, int>> pairs;  // (ObjId, MemInd)
    while (db.Fetch() == 0) pairs.emplace_back(db.GetInt(1), db.GetInt(2));
    for (int memind : device.meminds) {
      for (const auto& [oid, mi] : pairs) {
        if (mi == memind) {
          start.preselected.push_back(oid);
          break;
        }
      }
    }
  }
  return start;
}

void SelectionPass::Chosen(int oid, const QString& server) {
  if (oid <= 0) return;
  doc_.SetServerTo(server);
  chosen_.push_back(oid);
  volmora db;
  db.SetThrow(false);
  if (db.Open(Source(server).c_str()) == 0) return;
  Param p[] = {Param::Int(oid)};
  if (db.ExecuteBound("SELECT TB_Objects.MemInd,TB_Devices.SerialNumb,TB_Objects.Name,TB_Devices.Name,TB_Objects.Period "
                      "FROM TB_Objects,TB_Devices WHERE (TB_Objects.ObjId=?) AND (TB_Objects.DevId=TB_Devices.DevId)",
                      p, 1) == 0 ||
      db.Fetch() != 0) {
    return;  // not a device parameter: no element, but a dependency row all the same
  }
  ChosenParameter par;
  par.memind = db.GetInt(1);
  par.serial = QString::fromUtf8(db.GetString(2));
  par.name = QString::fromUtf8(db.GetString(3));
  par.device_name = QString::fromUtf8(db.GetString(4));
  par.period = db.GetInt(5);
  doc_.AddParameter(oid, par);
}

QString SelectionPass::Confirm(const QString& file, const RightCheck& check) {
  if (!check(rtConfig)) return QStringLiteral("Нет прав на изменение конфигурации");
  volmora db;
  db.SetThrow(false);
  if (db.Open(job_source_.toUtf8().constData()) == 0) return QString::fromUtf8(db.ErrorText());
  int h = db.Connection();
  const int64_t job = static_cast<int64_t>(kJobKind) + disp_id_;
  auto fail = [&] {
    char text[1024] = {0};
    ODBC_GetError(h, sizeof text, text);
    ODBC_Rollback(h);
    return QString::fromUtf8(text);
  };
  if (ODBC_Begin(h) == 0) return fail();
  Param del[] = {Param::Int(job)};
  if (ODBC_ExecuteBound(h, "DELETE FROM TB_Depend WHERE ObjId=?", del, 1) == 0) return fail();
  int number = 0;
  for (int oid : chosen_) {
    Param row[] = {Param::Int(job), Param::Int(++number), Param::Int(oid)};
    if (ODBC_ExecuteBound(h, "INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(?,?,?,0)", row, 3) == 0) return fail();
  }
  if (!doc_.Save(file)) {
    ODBC_Rollback(h);
    return QStringLiteral("Не удалось записать файл %1").arg(file);
  }
  if (ODBC_Flush(h) == 0) return fail();
  return {};
}

void SelectionPass::Cancel(const QString& file) {
  chosen_.clear();
  doc_.Load(file);
}

QString UnknownServerWarning(const QString& server) {
  return QStringLiteral("  Сервер БД Volmora \"") + server +
         QStringLiteral("\" отсутствует в текущей конфигурации.\r\nXML-шаблон будет спроецирован на текущий сервер БД Volmora.");
}

QString HelpText() {
  const char* const lines[] = {
      "  Редактируемый VolmoraXML-документ автоматически загружается из БД VolmoraCNF",
      "либо может быть прочитан из внешнего файла (кнопка \"Из файла\").",
      "  При редактировании (кнопка \"Редактирование\") открывается окно навигатора VolmoraCNF",
      "с возможностью отметки необходимых параметров (чек-боксы). Выход из навигатора - кнопки \"Do\" либо \"Brk\".",
      "  Выход из редактора VolmoraXML-документа - кнопкой \"Сохранить\" или \"Отменить\".",
      "  Кнопка \"В файл\" сохраняет документ во внешний файл.",
      "  P.S. Действия \"В файл\" и \"Из файла\" используются в нестандартных ситуациях, например для использования",
      "сохраненного в файл VolmoraXML-документа утилитами VolmoraXML.exe, Quillfen.exe и т.п.",
      "Собственно XML-Задание всегда хранится в БД VolmoraCNF"};
  QStringList out;
  for (const char* l : lines) out << QString::fromUtf8(l);
  return out.join(QStringLiteral("\r\n"));
}

}  // namespace vjobdoc
