// The selection pass of the job document editor (see selection_pass.h).
#include "components/jobdoc/selection_pass.h"

#include <QStringList>

#include "appbase/db/volmora_db.h"
#include "components/jobdoc/config_lookup.h"
#include "platform/core/volmora.h"

namespace vjobdoc {

using vapp::Transaction;
using vapp::volmora;

namespace {

// Carries one selection pass between the document and the object tree. Begin empties the
// document's selection and turns it into ids to mark, Chosen records each reported object in the
// document and in chosen_, and then Confirm stores both or Cancel drops them. original_ and
// unshown_ keep what Begin could not show until Confirm merges it back, so Begin must run before
// the others. The document is held by reference and has to outlive the pass. A job's object id is
// this constant plus disp_id_: 1 gives 0x60000001.
constexpr uint32_t kJobKind = 0x60000000;

struct ServerMatch {
  QString wanted;
  QString found;
};

// `context` must point to a ServerMatch. The record is trimmed and compared without regard to
// case, so " srv " matches "SRV" and is stored as "SRV"; the result is 0 on a match and 1
// otherwise.
int MatchServer(const char* record, void* context) {
  auto* m = static_cast<ServerMatch*>(context);
  QString name = QString::fromUtf8(record).trimmed();
  if (name.compare(m->wanted, Qt::CaseInsensitive) == 0) {
    m->found = name.toUpper();
    return 0;
  }
  return 1;
}

}  // namespace

SelectionPass::SelectionPass(JobDocument& doc, int disp_id, QString job_source)
    : doc_(doc), disp_id_(disp_id), job_source_(std::move(job_source)) {}

SelectionPass::Start SelectionPass::Begin() {
  Start start;
  chosen_.clear();
  // A document of kind 1 passes without a "select", since AddParameter makes one when needed.
  if (doc_.SelectNode() == nullptr && doc_.Kind() != 1) {
    start.error = QStringLiteral("Документ не является запросом (query): выбирать в нём нечего");
    return start;
  }
  if (auto serverto = doc_.ServerTo()) {
    QByteArray name = serverto->toUtf8();
    ServerMatch m{*serverto, {}};
    VolmoraEnum2(MatchServer, 1, name.data(), &m);
    // An unknown server is no error: start.server stays empty and the lookup below goes on with
    // that.
    if (m.found.isEmpty()) {
      start.warning = UnknownServerWarning(*serverto);
    } else {
      start.server = m.found;
    }
  }
  JobDocument::Taken taken = doc_.TakeSelection();
  original_.reset();
  unshown_.clear();
  if (!taken.error.isEmpty()) {
    start.error = taken.error;
    return start;
  }
  // `whole` is not passed, so a device named without parameters is not marked in the tree but kept
  // in unshown_.
  start.error = MarkedObjects(start.server, taken.devices, &start.preselected, &unshown_);
  original_ = taken.original;
  return start;
}

void SelectionPass::Chosen(int oid, const QString& server) {
  if (oid <= 0) return;
  doc_.SetServerTo(server);
  // Recorded before the lookup, so an object that is no device parameter still gets its row, and
  // an object reported twice gets two.
  chosen_.push_back(oid);
  // Not a device parameter: no element, but a dependency row all the same.
  if (std::optional<ChosenParameter> par = LookUpParameter(oid, server)) doc_.AddParameter(oid, *par);
}

QString SelectionPass::Confirm(const QString& file, const RightCheck& check) {
  // Asked before the database is opened, so a refusal leaves document, file and rows alone.
  if (!check(rtConfig)) return QStringLiteral("Нет прав на изменение конфигурации");
  try {
    volmora db;
    db.Open(job_source_.toUtf8().constData());
    const int64_t job = static_cast<int64_t>(kJobKind) + disp_id_;
    Transaction tx(db);
    db.Execute("DELETE FROM TB_Depend WHERE ObjId=?", job);
    int number = 0;
    // Rows are numbered from 1 in the order of choice: 32, 10, 10 become (1,32), (2,10), (3,10).
    for (int oid : chosen_) {
      db.Execute("INSERT INTO TB_Depend(ObjId,VarNumb,BaseId,DT) VALUES(?,?,?,0)", job, ++number, oid);
    }
    doc_.KeepUnshown(original_.get(), unshown_);
    // The file is written before the commit, so a failed save returns with the new rows
    // uncommitted.
    if (!doc_.Save(file)) return QStringLiteral("Не удалось записать файл %1").arg(file);
    tx.Commit();
  } catch (const vapp::DbError& e) {
    return QString::fromUtf8(e.what());
  }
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
